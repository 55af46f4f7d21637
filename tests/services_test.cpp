/*
 * Runs the two SOAP clients, MWAccessService and KosarixService, and the HTTP transport beneath
 * them through real calls to servers started inside the tests. Most tests set the server's answer
 * first, make a call through the shared proxy, then compare the decoded object or the failure's
 * message, the request the server recorded and the text the logging transport captured. An answer
 * stays in force until the next one is set, so one answer may serve several calls. Tests of
 * settings, addresses, certificates and size limits build their own proxy or transport. The last
 * test runs a generated shell command and compares what it sends with what the transport sent.
 */
#include "core/Base64.h"
#include "services/CallCancel.h"
#include "services/CurlCommand.h"
#include "services/SoapNamespaces.h"
#include "services/THTTPReqResp.h"
#include "services/uHTTPReqRespLogger.h"
#include "services/uKosarixClient.h"
#include "services/uMWAccess.h"
#include "tests/HttpsServer.h"
#include "tests/LoopbackServer.h"
#include "tests/Programs.h"
#include "tests/SoapRequests.h"
#include "tests/TestFiles.h"
#include "xml/XmlHandles.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

namespace zkt {
namespace {

using test::LoopbackServer;
using test::ParseRequest;
using test::WireArgument;

// Leaves the Envelope element open, so that a test can put a Header before the Body. The xsd, xsi
// and soapenc prefixes used by the fragments below are declared here; without them an xsi:type
// attribute in a body would have no namespace. The prefix soapenv differs from the SOAP-ENV the
// clients write, so the answers are read by namespace and not by prefix.
const std::string EnvelopeStart =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\">";
// Kept apart from EnvelopeStart because the mustUnderstand answers insert a Header between the
// two.
const std::string BodyStart =
    "<soapenv:Body soapenv:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";
const std::string EnvelopeEnd = "</soapenv:Body></soapenv:Envelope>";

// Joins the body in unescaped, so it must be well-formed markup. It may hold several siblings,
// such as a response element followed by the multiRef elements it refers to.
std::string Envelope(const std::string &body)
{
    return EnvelopeStart + BodyStart + body + EnvelopeEnd;
}

// Gives the child elements of a workflow state without a parent, so each case can wrap them inline
// or in a multiRef. The result is Base64 encoded, which lets bytes that are not UTF-8 travel in a
// UTF-8 envelope. The two booleans are spelled differently on purpose of coverage: TRUE must read
// as true and 0 as false.
std::string StateElements(const std::string &result)
{
    return "<completed xsi:type=\"xsd:boolean\">TRUE</completed>"
           "<endTime xsi:type=\"xsd:string\">2026.12.15 10:00:01</endTime>"
           "<instanceId xsi:type=\"xsd:string\">WF-42</instanceId>"
           "<result xsi:type=\"soapenc:base64Binary\">" +
           Base64Encode(result) +
           "</result>"
           "<startTime xsi:type=\"xsd:string\">2026.12.15 10:00:00</startTime>"
           "<templateName xsi:type=\"xsd:string\">KOSARIXTRANZAZONGENERALAS</templateName>"
           "<timeout xsi:type=\"xsd:boolean\">0</timeout>";
}

// The detail is inserted as raw markup after the faultactor. An empty string gives a fault with no
// detail element at all, which the untyped case relies on.
std::string Fault(const std::string &detail)
{
    return Envelope("<soapenv:Fault><faultcode>soapenv:Server</faultcode>"
                    "<faultstring>Nincs indítható munkafolyamat</faultstring>"
                    "<faultactor>mw</faultactor>" +
                    detail + "</soapenv:Fault>");
}

// Gives each test a fresh loopback server and a proxy already pointed at it through a capturing
// transport. Both clients are thin users of the same proxy, so a test may create them as
// temporaries and still look at the capture afterwards.
class Services : public ::testing::Test {
  protected:
    // The fault types passed here are what lets a fault surface as NoStartableWorkflowException or
    // ErrorCode instead of a plain remote failure.
    Services() : FProxy(MWAccessFaultTypes())
    {
        auto transport = std::make_unique<THTTPReqRespLogger>();
        // The pointer has to be taken before the move, which leaves the unique_ptr null.
        FCapture = transport.get();
        FProxy.SetTransport(std::move(transport));
        FProxy.SetURL(FServer.Url());
    }

    // The message of the failure a call throws; empty when it succeeds.
    template <class Call>
    std::string FailureOf(Call call)
    {
        try {
            call();
        } catch (const std::exception &error) {
            // Only exceptions derived from std::exception are turned into text; another type would
            // leave the lambda's caller and fail the test. The result is a copy, so it outlives
            // the exception.
            return error.what();
        }
        return {};
    }

    // Declared before the proxy, so it is destroyed after it: the client side of a connection goes
    // away first.
    LoopbackServer FServer;
    THTTPRIO FProxy;
    // Does not own the transport; the proxy does. A test that gives FProxy another transport must
    // keep a pointer of its own, as the test of answers that are not SOAP does.
    THTTPReqRespLogger *FCapture = nullptr;
};

// Pins the request byte for byte, headers included. A change in prefixes, attribute order,
// escaping or line ends shows here even when a server would still understand the message.
TEST_F(Services, StartWorkflowSynchRequestOnTheWire)
{
    FServer.SetAnswer({200, "text/xml",
                       Envelope("<ns1:startWorkflowSynchResponse xmlns:ns1=\"urn:x\">"
                                "<startWorkflowSynchReturn>" +
                                StateElements("<a/>") +
                                "</startWorkflowSynchReturn>"
                                "</ns1:startWorkflowSynchResponse>")});
    // Holds what is hard to carry inside XML: CR LF line ends, an ampersand, tags and letters
    // outside ASCII. Its own declaration names ISO-8859-2, but as an argument it is plain text and
    // its characters must arrive unconverted.
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\r\n"
        "<StartWorkflow>\r\n  <isX>Árvíz & <b> ő</isX>\r\n</StartWorkflow>\r\n";
    MWAccessService(FProxy).startWorkflowSynch("KOSARIXFIZETES", document);

    const auto request = FServer.LastRequest();
    EXPECT_EQ(request.path, "/mwaccesspublic/services/MWAccess");
    // Each CR of the document is written as &#13;, because an XML parser turns a literal CR LF
    // into a single LF and the CR would be lost. The LF itself stays literal. Quotes need no
    // escaping in element text and are left as they are.
    EXPECT_EQ(
        request.body,
        "<?xml version=\"1.0\"?>\r\n"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
        "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
        "<NS1:startWorkflowSynch xmlns:NS1=\"urn:zam.mwaccess\">"
        "<arg0 xsi:type=\"xsd:string\">KOSARIXFIZETES</arg0>"
        "<arg1 xsi:type=\"xsd:string\">&lt;?xml version=\"1.0\" encoding=\"ISO-8859-2\"?&gt;&#13;\n"
        "&lt;StartWorkflow&gt;&#13;\n  &lt;isX&gt;Árvíz &amp; &lt;b&gt; ő&lt;/isX&gt;&#13;\n"
        "&lt;/StartWorkflow&gt;&#13;\n</arg1>"
        "</NS1:startWorkflowSynch></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n");
    // The server's parser gets the document back unchanged, CR LF included.
    const auto call = ParseRequest(request.body);
    // Stops the test on a wrong count, since the next line indexes the second argument.
    ASSERT_EQ(call.arguments.size(), 2u);
    EXPECT_EQ(call.arguments[1].text, document);

    const auto header = [&](const char *name) {
        const auto found = request.headers.find(name);
        return found == request.headers.end() ? std::string("<none>") : found->second;
    };
    // The value on the wire is two quote characters, an empty quoted string, and not an empty
    // header.
    EXPECT_EQ(header("SOAPAction"), "\"\"");
    EXPECT_EQ(header("Content-Type"), "text/xml");
    // libcurl can add an Expect header of its own to larger posts and then wait for the server's
    // go-ahead; this checks that none is sent.
    EXPECT_EQ(header("Expect"), "<none>");
    EXPECT_EQ(header("User-Agent"), std::string(SoapUserAgent));
    EXPECT_EQ(FCapture->RequestText(), request.body);

    // A client sending the same start again and again writes the envelope once.
    MWAccessService(FProxy).startWorkflowSynchPrepared(
        StartWorkflowSynchRequest("KOSARIXFIZETES", document));
    // The prepared request takes another route to the transport, so its bytes are held to those of
    // the ordinary call.
    EXPECT_EQ(FServer.LastRequest().body, request.body);
}

// Checks how the returned object is found in the response and how its properties are filled. What
// matters is the structure, not one fixed element name.
TEST_F(Services, WorkflowStateInlineMultiReferenceAndNoObject)
{
    // The byte E1 alone is a letter in ISO-8859-2 but not valid UTF-8. The decoded result must
    // therefore come back as raw bytes, with no conversion on the way.
    const std::string answerDocument = "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><a>\xE1</a>";
    struct Case {
        const char *name;
        std::string body;
        bool hasObject;
    };
    // An only child is taken as the return value whatever its name, as anyName shows. With
    // <other/> before <RETURN>, the second is read, so neither position nor letter case decides.
    // An href is followed to the multiRef with that id. A nil return and a response without
    // children both give no object rather than an object with defaults.
    const Case cases[] = {
        {"inline",
         Envelope("<r:startWorkflowSynchResponse xmlns:r=\"urn:x\"><anyName>" +
                  StateElements(answerDocument) + "</anyName></r:startWorkflowSynchResponse>"),
         true},
        {"multi-reference",
         Envelope("<r:startWorkflowSynchResponse xmlns:r=\"urn:x\">"
                  "<startWorkflowSynchReturn href=\"#id0\"/></r:startWorkflowSynchResponse>"
                  "<multiRef id=\"id0\" soapenc:root=\"0\" xsi:type=\"ns2:WorkflowState\" "
                  "xmlns:ns2=\"urn:zam.mwaccess\">" +
                  StateElements(answerDocument) + "</multiRef>"),
         true},
        {"several children, Return chosen",
         Envelope("<r:x xmlns:r=\"urn:x\"><other/><RETURN>" + StateElements(answerDocument) +
                  "</RETURN></r:x>"),
         true},
        {"nil", Envelope("<r:x xmlns:r=\"urn:x\"><return xsi:nil=\"true\"/></r:x>"), false},
        {"response without children", Envelope("<r:x xmlns:r=\"urn:x\"/>"), false},
    };
    for (const auto &c : cases) {
        FServer.SetAnswer({200, "text/xml", c.body});
        const auto state = MWAccessService(FProxy).startWorkflowSynch("T", "D");
        // Fatal on a mismatch, because the checks below dereference the state.
        ASSERT_EQ(state.has_value(), c.hasObject) << c.name;
        if (!state)
            continue;
        EXPECT_TRUE(state->completed) << c.name;
        EXPECT_FALSE(state->timeout) << c.name;
        EXPECT_EQ(state->instanceId, "WF-42") << c.name;
        EXPECT_EQ(state->result, answerDocument) << c.name;
        EXPECT_EQ(state->startTime, "2026.12.15 10:00:00") << c.name;
        EXPECT_EQ(state->templateName, "KOSARIXTRANZAZONGENERALAS") << c.name;
    }

    // A state whose return element holds these elements.
    const auto stateOf = [this](const std::string &returned) {
        // Sets the answer anew on each use, so the elements passed in are wrapped in an only child
        // and read by the very next call.
        FServer.SetAnswer(
            {200, "text/xml",
             Envelope("<r:x xmlns:r=\"urn:x\"><return>" + returned + "</return></r:x>")});
        return MWAccessService(FProxy).startWorkflowSynch("T", "D");
    };

    // Properties without elements keep their defaults.
    const auto partial = stateOf("<instanceId>1</instanceId><unknown>x</unknown>");
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->instanceId, "1");
    EXPECT_EQ(partial->result, "");
    EXPECT_FALSE(partial->completed);

    // An element's text is all the text within it, however it is split.
    const auto pieces = stateOf("<instanceId>W<!--c-->F<![CDATA[-]]>&#52;<b>2</b></instanceId>");
    ASSERT_TRUE(pieces);
    // The pieces join as W and F around the skipped comment, the hyphen from the CDATA section, 4
    // from &#52; and 2 from inside the nested element, giving WF-42.
    EXPECT_EQ(pieces->instanceId, "WF-42");
}

// Checks a list object that itself arrives by reference and holds an array whose records may be
// inline, referred to or absent. An empty array and a missing one both give zero records.
TEST_F(Services, QueryAnswerRecordsInlineByReferenceAndEmpty)
{
    // Carries both spellings of the authorization code. The record is filled from the one without
    // the h, so A1 must win and the text "ignored" must not show up.
    const std::string record1 =
        "<shopNev>Bolt</shopNev><autorizaciosKod>A1</autorizaciosKod>"
        "<authorizaciosKod>ignored</authorizaciosKod>"
        "<nevKell xsi:type=\"xsd:boolean\">true</nevKell><azonosito>1</azonosito>";
    const std::string record2 = "<azonosito>2</azonosito><nev>Árvíztűrő</nev>";
    // Leaves the multiRef element id0 open; each case appends its array, if it has one, and then
    // closes the element itself.
    const std::string listStart =
        "<ns1:tranzakcioStatuszLekerdezesResponse xmlns:ns1=\"" +
        std::string(KosarixServiceNamespace) +
        "\"><tranzakcioStatuszLekerdezesReturn href=\"#id0\"/>"
        "</ns1:tranzakcioStatuszLekerdezesResponse>"
        "<multiRef id=\"id0\"><posId>#02299991</posId><valaszKod>000</valaszKod>";
    struct Case {
        const char *name;
        std::string body;
        std::size_t records;
    };
    // In the first case the multiRef for id2 stands before the one for id1, while the items refer
    // to id1 and then id2. The records must follow the items, so azonosito 1 still comes first.
    const Case cases[] = {
        {"records by reference after the response",
         Envelope(listStart +
                  "<kosarixFizetesAdatok soapenc:arrayType=\"ns2:KosarixFizetesAdatok[2]\">"
                  "<item href=\"#id1\"/><item href=\"#id2\"/></kosarixFizetesAdatok></multiRef>"
                  "<multiRef id=\"id2\">" +
                  record2 + "</multiRef><multiRef id=\"id1\">" + record1 + "</multiRef>"),
         2},
        {"inline records",
         Envelope(listStart + "<kosarixFizetesAdatok><item>" + record1 + "</item><item>" + record2 +
                  "</item></kosarixFizetesAdatok></multiRef>"),
         2},
        {"empty array", Envelope(listStart + "<kosarixFizetesAdatok/></multiRef>"), 0},
        {"no array", Envelope(listStart + "</multiRef>"), 0},
    };
    KosarixService service(FProxy);
    for (const auto &c : cases) {
        FServer.SetAnswer({200, "text/xml", c.body});
        const auto list = service.tranzakcioStatuszLekerdezes("#02299991", "", "10", "", "");
        ASSERT_TRUE(list) << c.name;
        EXPECT_EQ(list->posId, "#02299991") << c.name;
        EXPECT_EQ(list->valaszKod, "000") << c.name;
        // Fatal, since the lines below index records 0 and 1; the cases with no records leave the
        // loop before that.
        ASSERT_EQ(list->kosarixFizetesAdatok.size(), c.records) << c.name;
        if (c.records == 0)
            continue;
        const auto &first = list->kosarixFizetesAdatok[0];
        EXPECT_EQ(first.azonosito, "1") << c.name; // document order of the array
        EXPECT_EQ(first.autorizaciosKod, "A1") << c.name;
        EXPECT_TRUE(first.nevKell) << c.name;
        // The record has no orszagKell element, so the property keeps its default of false, next
        // to nevKell, which was sent as true.
        EXPECT_FALSE(first.orszagKell) << c.name;
        EXPECT_EQ(list->kosarixFizetesAdatok[1].nev, "Árvíztűrő") << c.name;
    }

    // The answer classes spell it with an "h"; the record's spelling does not fill them.
    FServer.SetAnswer(
        {200, "text/xml",
         Envelope("<r:x xmlns:r=\"urn:x\"><return><autorizaciosKod>no</autorizaciosKod>"
                  "<authorizaciosKod>A2</authorizaciosKod><azonosito>7</azonosito>"
                  "</return></r:x>")});
    const auto answer = service.fizetesiTranzakcioLezaras("#1", "7", true, "100");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->authorizaciosKod, "A2");
    EXPECT_EQ(answer->azonosito, "7");
}

// Checks how a fault's detail picks the exception type. The type comes from an xsi:type attribute,
// whose prefix is resolved to a namespace and matched against the registered types.
TEST_F(Services, FaultsBecomeFailuresWithTheirTypes)
{
    const std::string mwNamespace(MWAccessNamespace);
    // The status is 500, yet the body is read as a SOAP message, so the failure carries the
    // fault's own text and not the HTTP reason. The typed element here is a child of detail, and
    // errorCode fills the property of the exception.
    FServer.SetAnswer({500, "text/xml",
                       Fault("<detail><ns1:fault xsi:type=\"ns1:NoStartableWorkflowException\" "
                             "xmlns:ns1=\"" +
                             mwNamespace + "\"><errorCode>E17</errorCode></ns1:fault></detail>")});
    try {
        MWAccessService(FProxy).startWorkflowSynch("NINCS", "D");
        // Reached only when the call throws nothing; FAIL then returns from the test at once.
        FAIL() << "no failure";
    } catch (const NoStartableWorkflowException &fault) {
        EXPECT_STREQ(fault.what(), "Nincs indítható munkafolyamat");
        EXPECT_EQ(fault.errorCode(), "E17");
        EXPECT_EQ(fault.FaultCode(), "soapenv:Server");
        EXPECT_EQ(fault.FaultActor(), "mw");
        // The detail is available as markup, tags included, not only as the text E17.
        EXPECT_NE(fault.FaultDetail().find("<errorCode>E17</errorCode>"), std::string::npos);
    }
    // A fault captures both the request and the response.
    EXPECT_NE(FCapture->RequestText().find("NINCS"), std::string::npos);
    EXPECT_NE(FCapture->ResponseText().find("E17"), std::string::npos);

    // Here the type stands on the detail element itself and its text, X-9, is the whole value.
    FServer.SetAnswer({500, "text/xml", Fault("<detail xsi:type=\"xsd:ErrorCode\">X-9</detail>")});
    try {
        MWAccessService(FProxy).ping();
        FAIL() << "no failure";
    } catch (const ErrorCode &fault) {
        EXPECT_EQ(fault.Value(), "X-9");
    }

    // An unregistered type, or none, is a plain remote failure.
    for (const std::string detail : {"<detail><x xsi:type=\"xsd:Other\"/></detail>", ""}) {
        FServer.SetAnswer({500, "text/xml", Fault(detail)});
        // The typed handlers stand before the general one, so a typed failure is reported as a
        // mistake and cannot pass as the plain remote failure expected here.
        try {
            MWAccessService(FProxy).ping();
            FAIL() << "no failure";
        } catch (const NoStartableWorkflowException &) {
            FAIL() << "typed failure for " << detail;
        } catch (const ErrorCode &) {
            FAIL() << "typed failure for " << detail;
        } catch (const ERemotableException &fault) {
            EXPECT_STREQ(fault.what(), "Nincs indítható munkafolyamat");
        }
    }
}

// Runs through the ways an answer can fail before any result is read: the HTTP status, the content
// type, an empty or malformed body, a wrong root element and an unhandled header. The message of
// each is checked together with what was captured.
TEST_F(Services, AnswersThatAreNotSoapFailWithTheRuntimeMessage)
{
    const std::string url = FServer.Url();
    struct Case {
        const char *name;
        LoopbackServer::Answer answer;
        std::string message;
        bool responseCaptured;
    };
    // The 404 answer is text/xml, yet the message comes from the status, unlike a 500 that holds a
    // fault. The malformed case expects the parser's message followed by the document itself. In
    // the header case the message names the header's local name, Tx, without its prefix.
    const Case cases[] = {
        // An HTTP error's body is kept too: it is what came back.
        {"404", {404, "text/xml", "<nope/>"}, "Not Found (404) - '" + url + "'", true},
        {"html on 200",
         {200, "text/html; charset=utf-8", "<html/>"},
         "Received content of invalid Content-Type setting: text/html; charset=utf-8 - SOAP "
         "expects "
         "\"text/xml\"",
         true},
        {"plain text",
         {200, "text/plain", "ok"},
         "Received content of invalid Content-Type setting: text/plain - SOAP expects \"text/xml\"",
         true},
        {"not an envelope",
         {200, "text/xml", "<x:Answer xmlns:x=\"urn:a\"/>"},
         "DocumentElement http://schemas.xmlsoap.org/soap/envelope/:Envelope expected, "
         "urn:a:Answer "
         "found",
         true},
        {"empty body", {200, "text/xml", ""}, "Invalid SOAP Response", false},
        {"malformed",
         {200, "text/xml", "<a><b></a>"},
         "Opening and ending tag mismatch: b line 1 and a (line 1): <a><b></a>",
         true},
        {"must understand",
         {200, "text/xml",
          EnvelopeStart +
              "<soapenv:Header><t:Tx xmlns:t=\"urn:t\" "
              "soapenv:mustUnderstand=\"1\"/></soapenv:Header>" +
              BodyStart + "<r:x xmlns:r=\"urn:x\"/>" + EnvelopeEnd},
         "Soap header Tx with attribute 'mustUnderstand' set to true was not handled",
         true},
    };
    for (const auto &c : cases) {
        FServer.SetAnswer(c.answer);
        // Each case gets a new transport, so text captured in an earlier case cannot satisfy the
        // checks of this one. FCapture is not used from here on in this test.
        auto transport = std::make_unique<THTTPReqRespLogger>();
        const auto *capture = transport.get();
        FProxy.SetTransport(std::move(transport));
        const auto message = FailureOf([&] { MWAccessService(FProxy).ping(); });
        // Compares only as many characters as the case gives, so a message may go on after the
        // expected start. A shorter message simply compares unequal.
        EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.name;
        EXPECT_FALSE(capture->RequestText().empty()) << c.name;
        EXPECT_EQ(capture->ResponseText(), c.responseCaptured ? c.answer.body : "") << c.name;
        EXPECT_EQ(capture->StatusLine(),
                  c.answer.status == 404 ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK")
            << c.name;
        // Holds for every case: all of these calls fail after the request has gone out, not
        // before.
        EXPECT_TRUE(capture->RequestSent()) << c.name;
    }

    // A header that need not be understood is ignored.
    FServer.SetAnswer({200, "text/xml",
                       EnvelopeStart +
                           "<soapenv:Header><t:Tx xmlns:t=\"urn:t\" soapenv:mustUnderstand=\"0\"/>"
                           "</soapenv:Header>" +
                           BodyStart + "<r:x xmlns:r=\"urn:x\"/>" + EnvelopeEnd});
    EXPECT_EQ(FailureOf([&] { MWAccessService(FProxy).ping(); }), "");
}

// Answers built to cost the reader without bound: each fails with its reason,
// and the proxy answers an ordinary call afterwards.
TEST_F(Services, HostileAnswersFailClearly)
{
    // Expanding these would make 3,000 times 300,000, or 900 million characters, from an answer of
    // only some hundred thousand bytes.
    std::string references;
    for (int i = 0; i < 3000; ++i)
        references += "&big;";
    // Each item is 19 bytes, so 20,000 of them take about 380 KB, yet each stands for a whole copy
    // of the element id1.
    std::string items;
    for (int i = 0; i < 20000; ++i)
        items += "<item href=\"#id1\"/>";
    // Leaves both the array and the multiRef id0 open, so the items can be appended directly;
    // whoever uses it has to close them.
    const std::string query = "<ns1:tranzakcioStatuszLekerdezesResponse xmlns:ns1=\"" +
                              std::string(KosarixServiceNamespace) +
                              "\"><tranzakcioStatuszLekerdezesReturn href=\"#id0\"/>"
                              "</ns1:tranzakcioStatuszLekerdezesResponse>"
                              "<multiRef id=\"id0\"><posId>#02299991</posId><valaszKod>000"
                              "</valaszKod><kosarixFizetesAdatok>";
    struct Case {
        const char *name;
        std::string body;
        const char *message;
    };
    // The first body is refused at its document type declaration, before any entity matters. In
    // the second, 20,000 copies of a 100,000-letter name would be 2 billion characters, far past 4
    // times an answer of about half a megabyte. The third holds almost no text but would mean
    // visiting 200 million empty elements, so the limit has to count elements as well as text.
    const Case cases[] = {
        {"a large entity referred to thousands of times",
         "<!DOCTYPE e [<!ENTITY big \"" + std::string(300000, 'x') + "\">]>" +
             Envelope("<r:x xmlns:r=\"urn:x\"><return><valaszKod>" + references +
                      "</valaszKod></return></r:x>"),
         "The XML document holds a document type declaration, which is not accepted (line 1)"},
        {"20,000 references to one large item",
         Envelope(query + items +
                  "</kosarixFizetesAdatok></multiRef><multiRef id=\"id1\">"
                  "<azonosito>1</azonosito><nev>" +
                  std::string(100000, 'y') + "</nev></multiRef>"),
         "The SOAP response refers to its elements so often that reading it would pass 4 times "
         "its size."},
        {"20,000 references to one item of many fields",
         Envelope(query + items + "</kosarixFizetesAdatok></multiRef><multiRef id=\"id1\">" +
                  [] {
                      std::string fields;
                      for (int i = 0; i < 10000; ++i)
                          fields += "<f/>";
                      return fields;
                  }() +
                  "</multiRef>"),
         "The SOAP response refers to its elements so often that reading it would pass 4 times "
         "its size."},
    };
    KosarixService service(FProxy);
    for (const auto &c : cases) {
        FServer.SetAnswer({200, "text/xml", c.body});
        const auto message =
            FailureOf([&] { service.tranzakcioStatuszLekerdezes("#02299991", "", "10", "", ""); });
        // The size is taken from the expected text, so anything the message adds after it is
        // ignored.
        EXPECT_EQ(message.substr(0, std::string_view(c.message).size()), c.message) << c.name;
    }

    // A few references to one item are read as they always were.
    FServer.SetAnswer(
        {200, "text/xml",
         Envelope(query + "<item href=\"#id1\"/><item href=\"#id1\"/></kosarixFizetesAdatok>"
                          "</multiRef><multiRef id=\"id1\"><azonosito>1</azonosito></multiRef>")});
    const auto list = service.tranzakcioStatuszLekerdezes("#02299991", "", "10", "", "");
    ASSERT_TRUE(list);
    // Two items that refer to one element give two records with the same content, not one shared
    // or dropped.
    ASSERT_EQ(list->kosarixFizetesAdatok.size(), 2u);
    EXPECT_EQ(list->kosarixFizetesAdatok[1].azonosito, "1");
}

// A server that answers every POST with a body of the given size, announced by
// Content-Length or streamed in chunks without one, and stops sending as
// soon as the client stops reading.
class StreamingServer {
  public:
    // The size and the flag are captured by value, because the handler runs on the server's thread
    // long after this constructor has returned.
    StreamingServer(std::size_t size, bool announced)
    {
        FServer.Post(
            ".*", [size, announced](const httplib::Request &, httplib::Response &response) {
                // One block of 1 MiB of spaces is written again and again, so a large body needs
                // little memory. It is shared with the providers below, which run after this
                // handler has returned and its locals are gone.
                const auto chunk = std::make_shared<std::string>(1 << 20, ' ');
                if (announced) {
                    response.set_content_provider(
                        size, "text/xml",
                        [chunk](std::size_t, std::size_t length, httplib::DataSink &sink) {
                            // The library calls again with what remains until the announced size
                            // is reached, so writing less than the length asked for is fine. The
                            // write reports false once the client has gone, which ends the stream.
                            return sink.write(chunk->data(), std::min(length, chunk->size()));
                        });
                    return;
                }
                response.set_chunked_content_provider(
                    "text/xml", [chunk, size](std::size_t offset, httplib::DataSink &sink) {
                        // A chunked body has no length, so its end has to be signalled with done;
                        // otherwise the client would go on waiting. For a size of 64 MiB and one
                        // byte, 64 full blocks are written, then a single byte, then the end.
                        if (offset >= size) {
                            sink.done();
                            return true;
                        }
                        return sink.write(chunk->data(), std::min(size - offset, chunk->size()));
                    });
            });
        // The port is bound before the thread starts, so Url is usable as soon as the constructor
        // returns.
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
    }
    ~StreamingServer()
    {
        // Stopping makes the listening call on the thread return, and only then can the join
        // finish. The thread must be joined before it is destroyed, or the program would
        // terminate.
        FServer.stop();
        FThread.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/mw"; }

  private:
    httplib::Server FServer;
    std::thread FThread;
    int FPort = 0;
};

// Uses a bare transport rather than a client, since a body of spaces is no SOAP message and only
// the size limit is of interest.
TEST_F(Services, AResponseBodyPastTheCapFailsTheCall)
{
    // 16 MiB over the limit, well clear of the boundary that the one-byte case covers.
    constexpr std::size_t past = MaxResponseBytes + 16 * 1024 * 1024;
    struct Case {
        const char *name;
        std::size_t size;
        bool announced;
        bool refused;
    };
    // The limit is inclusive: exactly MaxResponseBytes is accepted and one byte more is refused.
    // Both ways of sending are tried because an announced length can be judged from the header,
    // while a streamed body can only be counted as it arrives.
    const Case cases[] = {
        {"announced", past, true, true},
        {"streamed without a length", past, false, true},
        {"streamed one byte past the cap", MaxResponseBytes + 1, false, true},
        {"streamed up to the cap", MaxResponseBytes, false, false},
        {"announced up to the cap", MaxResponseBytes, true, false},
    };
    for (const auto &c : cases) {
        StreamingServer server(c.size, c.announced);
        THTTPReqResp transport;
        transport.SetURL(server.Url());
        std::size_t received = 0;
        // When the call throws, the assignment does not happen and received stays 0, which is why
        // it is checked only for accepted sizes.
        const auto message = FailureOf([&] { received = transport.Execute("<x/>").size(); });
        if (c.refused) {
            EXPECT_EQ(message, "The response is larger than 64 MiB - URL:" + server.Url() +
                                   " - SOAPAction:\"\"")
                << c.name;
        } else {
            EXPECT_EQ(message, "") << c.name;
            EXPECT_EQ(received, c.size) << c.name;
        }
    }
}

// Checks that the captured texts are the exact bytes exchanged, in full, and that they describe
// only the latest call.
TEST_F(Services, CaptureIsByteFaithfulAndWhole)
{
    // A transport that has made no call has empty texts rather than an error.
    THTTPReqRespLogger unused;
    EXPECT_EQ(unused.RequestText(), "");
    EXPECT_EQ(unused.ResponseText(), "");

    // Over 32 KiB each way, and UTF-8 letters returned as the bytes they came in.
    const std::string big(40000, 'x');
    const std::string response = Envelope("<r:x xmlns:r=\"urn:x\"><return><valaszKod>Árvíztűrő " +
                                          big + "</valaszKod></return></r:x>");
    // The content type carries a charset parameter, which must not make it count as a wrong type.
    FServer.SetAnswer({200, "text/xml; charset=utf-8", response});
    const auto answer = KosarixService(FProxy).fizetesJovairas("#1", big, "1");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->valaszKod, "Árvíztűrő " + big);
    EXPECT_EQ(FCapture->ResponseText(), response);
    EXPECT_EQ(FCapture->RequestText(), FServer.LastRequest().body);
    EXPECT_GT(FCapture->RequestText().size(), 40000u);

    // A ping on the same transport replaces the texts.
    FServer.SetAnswer({200, "text/xml", Envelope("<r:pingResponse xmlns:r=\"urn:x\"/>")});
    KosarixService(FProxy).ping();
    // The space after the name limits the match to an opening tag that goes on with attributes, so
    // the request really is the ping. The next check shows that nothing of the earlier response is
    // left.
    EXPECT_NE(FCapture->RequestText().find(":ping "), std::string::npos);
    EXPECT_EQ(FCapture->ResponseText().find("Árvíztűrő"), std::string::npos);
}

// Calls each merchant operation and checks its name, namespace, number of arguments and the
// arguments at chosen positions. One answer with an empty return element serves all the calls, as
// their results are not looked at.
TEST_F(Services, MerchantOperationsShortAndLongForms)
{
    FServer.SetAnswer({200, "text/xml", Envelope("<r:x xmlns:r=\"urn:x\"><return/></r:x>")});
    KosarixService service(FProxy);

    ThreePartyPaymentLongArguments threeParty;
    threeParty.posId = "#02299991";
    threeParty.nevKell = true;
    threeParty.backURL = "http://shop/back";
    threeParty.ketlepcsosFizetes = true;
    threeParty.kereskedoiKozlemeny = "Köszönjük";
    TwoPartyPaymentLongArguments twoParty;
    twoParty.kartyaszam = "4111111111111111";
    twoParty.ertesitoTel = "+36301234567";

    struct Case {
        const char *name;
        // The lambdas capture by reference and run later in the loop, so the service and both
        // argument objects must outlive the table.
        std::function<void()> call;
        const char *operation;
        std::size_t count;
        std::vector<WireArgument> someArguments; // by position
        // Runs parallel to someArguments: entry i there is expected at positions[i], counted from
        // 0. The loop goes by the length of this list, so the two have to be equally long.
        std::vector<std::size_t> positions;
    };
    // The long forms add two arguments at the end: 20 against 18 for three parties and 16 against
    // 14 for two. The others keep their places, so backURL is at 17 in both three-party forms.
    // Values left unset are still sent, as false or as an empty string, since leaving one out
    // would shift the positions.
    const Case cases[] = {
        {"three-party long",
         [&] { service.fizetesiTranzakcio(threeParty); },
         "fizetesiTranzakcio",
         20,
         {{"nevKell", "xsd:boolean", "true"},
          {"orszagKell", "xsd:boolean", "false"},
          {"backURL", "xsd:string", "http://shop/back"},
          {"ketlepcsosFizetes", "xsd:boolean", "true"},
          {"kereskedoiKozlemeny", "xsd:string", "Köszönjük"}},
         {5, 6, 17, 18, 19}},
        {"three-party short",
         [&] {
             // The cast to the base type selects the short overload; passing the object itself
             // would pick the long one. The two extra values that are set on it must then not
             // appear in the request.
             service.fizetesiTranzakcio(
                 static_cast<const ThreePartyPaymentArguments &>(threeParty));
         },
         "fizetesiTranzakcio",
         18,
         {{"backURL", "xsd:string", "http://shop/back"}},
         {17}},
        {"two-party long",
         [&] { service.fizetesiTranzakcioKetszereplos(twoParty); },
         "fizetesiTranzakcioKetszereplos",
         16,
         {{"kartyaszam", "xsd:string", "4111111111111111"},
          {"ketlepcsosFizetes", "xsd:boolean", "false"},
          {"kereskedoiKozlemeny", "xsd:string", ""}},
         {6, 14, 15}},
        {"two-party short",
         [&] {
             service.fizetesiTranzakcioKetszereplos(
                 static_cast<const TwoPartyPaymentArguments &>(twoParty));
         },
         "fizetesiTranzakcioKetszereplos",
         14,
         {{"ertesitoTel", "xsd:string", "+36301234567"}},
         {13}},
        {"closing",
         [&] { service.fizetesiTranzakcioLezaras("#1", "7", false, ""); },
         "fizetesiTranzakcioLezaras",
         4,
         {{"jovahagyo", "xsd:boolean", "false"}, {"osszeg", "xsd:string", ""}},
         {2, 3}},
        {"crediting",
         [&] { service.fizetesJovairas("#1", "7", "50"); },
         "fizetesJovairas",
         3,
         {{"tranzakcioAzonosito", "xsd:string", "7"}},
         {1}},
        {"id generation",
         [&] { service.tranzakcioAzonositoGeneralas("#1"); },
         "tranzakcioAzonositoGeneralas",
         1,
         {{"posId", "xsd:string", "#1"}},
         {0}},
        {"ping", [&] { service.ping(); }, "ping", 0, {}, {}},
    };
    for (const auto &c : cases) {
        c.call();
        const auto call = ParseRequest(FServer.LastRequest().body);
        EXPECT_EQ(call.operation, c.operation) << c.name;
        EXPECT_EQ(call.operationNamespace, KosarixServiceNamespace) << c.name;
        // Fatal, because the positions below are used as indexes without a further check.
        ASSERT_EQ(call.arguments.size(), c.count) << c.name;
        for (std::size_t i = 0; i < c.positions.size(); ++i)
            EXPECT_EQ(call.arguments[c.positions[i]], c.someArguments[i]) << c.name << " #" << i;
    }
}

// Checks where a bad address is noticed and how a connection failure is worded. It uses its own
// proxy, starting without an address and with the built-in transport.
TEST_F(Services, AddressesAndNetworkFailures)
{
    THTTPRIO proxy;
    // The scheme is checked when the address is set, not at the first call. The proxy is left
    // without an address, which the next step needs.
    EXPECT_EQ(FailureOf([&] { proxy.SetURL("ftp://127.0.0.1/x"); }),
              "Invalid url 'ftp://127.0.0.1/x' - only supports 'http' and 'https' schemes");

    // An empty address fails before anything is sent.
    const int before = FServer.LastRequest().count;
    EXPECT_NE(FailureOf([&] { MWAccessService(proxy).ping(); }), "");
    EXPECT_EQ(FServer.LastRequest().count, before);

    // Nothing listens on port 1 of the loopback address.
    proxy.SetURL("http://127.0.0.1:1/mw");
    const auto refused = FailureOf([&] { MWAccessService(proxy).ping(); });
    // Searching from position 0 and expecting 0 tests for a beginning; the connection library may
    // word the rest as it likes.
    EXPECT_EQ(refused.rfind("Failed to connect to 127.0.0.1 port 1", 0), 0u) << refused;
    // The transport adds this tail to its failures, naming the address and the action, so the
    // cause comes first and the context last.
    const std::string tail = " - URL:http://127.0.0.1:1/mw - SOAPAction:\"\"";
    EXPECT_EQ(refused.substr(refused.size() - tail.size()), tail) << refused;
    // Nothing of the request went out, and nothing came back.
    EXPECT_FALSE(proxy.Transport().RequestSent());
    EXPECT_EQ(proxy.Transport().StatusLine(), "");

    // A replacing transport takes over the address; the built-in one keeps working after.
    proxy.SetURL(FServer.Url());
    // The address is set before the transport is replaced and not set again, so the ping below
    // reaches the server only if the new transport has taken it over.
    proxy.SetTransport(std::make_unique<THTTPReqRespLogger>());
    FServer.SetAnswer({200, "text/xml", Envelope("<r:pingResponse xmlns:r=\"urn:x\"/>")});
    EXPECT_EQ(FailureOf([&] { MWAccessService(proxy).ping(); }), "");
    // The cast to a reference throws if the proxy still holds its built-in transport, so it also
    // confirms the replacement.
    EXPECT_EQ(dynamic_cast<THTTPReqRespLogger &>(proxy.Transport()).RequestText(),
              FServer.LastRequest().body);
}

// A time-out and a cancelled call must read like other transport failures: the cause first, then
// the address and the action.
TEST_F(Services, TimeOutsAndCancellingEndACallInTheTransportFailuresFrame)
{
    using namespace std::chrono_literals;
    test::SilentServer silent;
    const std::string frame = " - URL:" + silent.Url() + " - SOAPAction:\"\"";
    // The text given here becomes the cause in the failure's message. The proxies in the loop are
    // given only a pointer to this object, so it is declared outside and outlives them.
    CallCancel cancel("interrupted by the user");
    struct Case {
        const char *name;
        std::chrono::milliseconds timeout; // a bound on the cases that must not wait for it
        bool cancelBefore;
        bool cancelMeanwhile;
        const char *start;
    };
    const Case cases[] = {
        {"the whole exchange's time-out", 300ms, false, false, "Operation timed out after "},
        {"a call started cancelled", 60s, true, false, "interrupted by the user"},
        {"cancelled from another thread", 60s, false, true, "interrupted by the user"},
    };
    for (const auto &c : cases) {
        // The object is shared by all cases and stays cancelled once it has been, so without the
        // reset a later case would start cancelled.
        cancel.Reset();
        if (c.cancelBefore)
            cancel.Cancel();
        TransportSettings settings;
        settings.timeout = c.timeout;
        settings.cancel = &cancel;
        THTTPRIO proxy;
        proxy.SetTransportSettings(settings);
        // The settings carry over to a transport that replaces the built-in one.
        InstallCapturingTransport(proxy);
        proxy.SetURL(silent.Url());
        // Stays empty unless the case cancels from outside, which is why it is tested with
        // joinable before the join; joining an empty thread throws.
        std::thread canceller;
        if (c.cancelMeanwhile)
            canceller = std::thread([&cancel] {
                // Gives the call time to get under way, so that the cancelling meets an exchange
                // in progress and not one about to start. It is far below the 60 seconds of the
                // time-out.
                std::this_thread::sleep_for(200ms);
                cancel.Cancel();
            });
        const std::string failure = FailureOf([&] { MWAccessService(proxy).ping(); });
        if (canceller.joinable())
            canceller.join();
        // Only the beginning is compared, because the time-out message goes on with figures that
        // vary from run to run.
        EXPECT_EQ(failure.rfind(c.start, 0), 0u) << c.name << ": " << failure;
        EXPECT_TRUE(failure.ends_with(frame)) << c.name << ": " << failure;
    }
}

// The first ping succeeds and leaves the transport used once. The shorter time-out set afterwards
// must apply to the next call and not only to a transport that has not yet connected.
TEST_F(Services, SettingsChangedBetweenCallsHoldOnTheOpenConnection)
{
    using namespace std::chrono_literals;
    FServer.SetAnswer({200, "text/xml", Envelope("<r:pingResponse xmlns:r=\"urn:x\"/>")});
    ASSERT_EQ(FailureOf([&] { MWAccessService(FProxy).ping(); }), "");

    TransportSettings settings;
    settings.timeout = 200ms;
    FProxy.SetTransportSettings(settings);
    // The server waits 60 seconds against a time-out of 200 milliseconds, so the call can end in
    // time only if the new setting is in force.
    FServer.SetAnswer(
        {200, "text/xml", Envelope("<r:pingResponse xmlns:r=\"urn:x\"/>"), /*delay=*/60s});
    const std::string failure = FailureOf([&] { MWAccessService(FProxy).ping(); });
    EXPECT_EQ(failure.rfind("Operation timed out after ", 0), 0u) << failure;
}

TEST_F(Services, AFailureThroughAProxyOfTheEnvironmentSaysSo)
{
    // Nothing listens on port 1: the proxy refuses, not the server.
    setenv("http_proxy", "http://127.0.0.1:1", 1);
    // Replaces whatever list the environment had, so the host called below is certainly not exempt
    // from the proxy.
    setenv("no_proxy", "example.org", 1);
    THTTPRIO proxy;
    // Names under .invalid are reserved and never resolve, so the call can get as far as a refusal
    // only by way of the proxy.
    proxy.SetURL("http://shop.invalid/mw");
    const std::string failure = FailureOf([&] { MWAccessService(proxy).ping(); });
    EXPECT_TRUE(failure.ends_with(" - URL:http://shop.invalid/mw - SOAPAction:\"\" - "
                                  "proxy:http://127.0.0.1:1 (http_proxy)"))
        << failure;
    // A host no_proxy names goes straight, and its failure names no proxy.
    proxy.SetURL("http://127.0.0.1:1/mw");
    // The same proxy object is used again, so the variable has to be read for each call and not
    // once at construction.
    setenv("no_proxy", "localhost,127.0.0.1", 1);
    EXPECT_EQ(FailureOf([&] { MWAccessService(proxy).ping(); }).find("proxy:"), std::string::npos);
    // The variables belong to the whole process and would send later tests to the dead proxy. The
    // checks above use EXPECT, which goes on after a mismatch, so this clean-up is still reached.
    unsetenv("http_proxy");
    unsetenv("no_proxy");
}

// Supplies the folder in which the server keeps its certificate file.
class Https : public test::TempFolderTest {};

// The server's certificate is self-signed, so a call succeeds only when that very certificate is
// named as an authority, by the setting or by one of the two variables.
TEST_F(Https, CertificatesAreVerifiedAgainstTheAuthoritiesChosen)
{
    test::HttpsServer server(FFolder, Envelope("<r:pingResponse xmlns:r=\"urn:x\"/>"));
    const std::string url = server.Url();
    const std::string certificate = server.CertificateFile();

    // The file given wins; without one the two variables, as the curl tool takes them.
    struct Case {
        // An empty string means that no file was chosen and the variables decide; a null pointer
        // in the next two means that the variable is not set.
        const char *caFile;
        const char *curlCaBundle;
        const char *sslCertFile;
        std::string failure;
    };
    const std::string selfSigned =
        "SSL certificate problem: self-signed certificate - URL:" + url + " - SOAPAction:\"\"";
    // The last case names a file that does not exist in SSL_CERT_FILE and still succeeds, so
    // CURL_CA_BUNDLE comes first and the other is not used. The first case shows the refusal that
    // the rest avoid.
    const Case cases[] = {
        {"", nullptr, nullptr, selfSigned},
        {certificate.c_str(), nullptr, nullptr, ""},
        {"", certificate.c_str(), nullptr, ""},
        {"", nullptr, certificate.c_str(), ""},
        {"", certificate.c_str(), "/nonexistent/ca.pem", ""},
    };
    for (const auto &c : cases) {
        // Both variables are set or removed in every case, so neither the caller's environment nor
        // the previous case can influence the result.
        for (const auto &[name, value] : {std::pair{"CURL_CA_BUNDLE", c.curlCaBundle},
                                          std::pair{"SSL_CERT_FILE", c.sslCertFile}})
            value ? setenv(name, value, 1) : unsetenv(name);
        // A new proxy for each case starts without an open connection; one already verified under
        // an earlier case would hide a refusal.
        THTTPRIO proxy;
        TransportSettings settings;
        settings.caFile = c.caFile;
        proxy.SetTransportSettings(settings);
        proxy.SetURL(url);
        std::string message;
        try {
            MWAccessService(proxy).ping();
        } catch (const Error &error) {
            message = error.what();
        }
        EXPECT_EQ(message, c.failure) << c.caFile << " " << (c.curlCaBundle ? c.curlCaBundle : "")
                                      << " " << (c.sslCertFile ? c.sslCertFile : "");
    }
    // Taken out again so that later tests do not read a certificate file that goes away with this
    // test's folder.
    unsetenv("CURL_CA_BUNDLE");
    unsetenv("SSL_CERT_FILE");
}

// Adds to the temporary folder, where the command is run, a way to compare two requests by the
// headers that matter.
class CurlReplay : public test::TempFolderTest {
  protected:
    // The headers a SOAP server reads, as one request carried them.
    static std::map<std::string, std::string> SoapHeaders(const test::LoopbackServer::Request &sent)
    {
        std::map<std::string, std::string> headers;
        for (const char *name : {"Content-Type", "SOAPAction", "User-Agent", "Accept", "Expect",
                                 "Content-Length", "Transfer-Encoding"})
            headers[name] = sent.headers.count(name) ? sent.headers.find(name)->second : "<none>";
        return headers;
    }
};

// What bash runs of the command reaches the server exactly as the transport
// posted it: every byte of the body and the headers a SOAP server reads.
TEST_F(CurlReplay, BashPostsTheBytesTheTransportPosted)
{
    // The first body is full of what a shell would expand or interpret: variables, command
    // substitutions, a backslash, both kinds of quotes, a tab and exclamation marks. The next has
    // no final newline, which the command must not add. A lone CR at the end and an empty body are
    // the remaining extremes.
    const std::string bodies[] = {
        "<?xml version=\"1.0\"?>\r\n<a b='\"$HOME\"'>`id` $(id) \\ ${x} '\\'' "
        "\xC3\x81rv\xC3\xADzt\xC5\xB1r\xC5\x91\t!!</a>\r\n",
        "<a>\r\nno newline at the end</a>",
        "<a>\nZKT_SOAP_REQUEST\nZKT_SOAP_REQUEST_1</a>\n", // the delimiter's own text
        "<a/>\r",
        "",
    };
    LoopbackServer server;
    // A path with a quote and a dollar sign: the address is one quoted word too.
    const std::string url = server.Url("/mw'$PATH");
    for (const std::string &body : bodies) {
        THTTPReqResp transport;
        transport.SetURL(url);
        transport.Execute(body);
        // Taken before the command runs, because LastRequest gives the newest request and the
        // replay replaces it.
        const auto posted = server.LastRequest();
        ASSERT_EQ(posted.body, body);

        const auto run = test::RunProgram({"bash", "-c", CurlCommand(url, body)}, FFolder);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const auto replayed = server.LastRequest();
        // The count has to grow by exactly one. Without this check, a command that sent nothing
        // would leave the transport's own request in place and the comparisons below would pass by
        // comparing it with itself.
        EXPECT_EQ(replayed.count, posted.count + 1) << body;
        EXPECT_EQ(replayed.path, posted.path);
        EXPECT_EQ(replayed.body, body);
        EXPECT_EQ(SoapHeaders(replayed), SoapHeaders(posted)) << body;
    }
    // The one byte no shell line carries.
    EXPECT_THROW(CurlCommand(url, std::string("<a>\0</a>\r\n", 10)), Error);
}

} // namespace
} // namespace zkt
