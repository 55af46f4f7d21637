// The start document built from arbitrary name=value lines, as an input grid
// or zkt --inputs gives them: every kind's document, its text, its signed
// text and its text as the log shows it; the direct road's start with its log
// entry and the merchant road's call, both against canned answers. A document
// the tool writes must read back as what went in: a value that does not is
// lost on its way to the bank, which is a finding like a crash.

#include "fuzz/CannedTransport.h"
#include "fuzz/FuzzSupport.h"
#include "transaction/StartDocument.h"
#include "transaction/TransactionLog.h"
#include "transaction/TransactionStart.h"
#include "xml/XmlNodes.h"
#include "xml/XmlParse.h"

#include <cstdio>
#include <cstdlib>

namespace {

using namespace zkt;

// What the middleware answers every start with: a finished id generation.
constexpr std::string_view StartAnswer =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<soapenv:Body><r:startWorkflowSynchResponse xmlns:r=\"urn:zam.mwaccess\"><return>"
    "<completed>true</completed><instanceId>1</instanceId>"
    // <answer><messagelist><message>SIKERES</message></messagelist><resultset><record>
    // <isTransactionID>1</isTransactionID></record></resultset></answer>
    "<result>PGFuc3dlcj48bWVzc2FnZWxpc3Q+PG1lc3NhZ2U+U0lLRVJFUzwvbWVzc2FnZT48L21lc3NhZ2VsaXN0Pj"
    "xyZXN1bHRzZXQ+PHJlY29yZD48aXNUcmFuc2FjdGlvbklEPjE8L2lzVHJhbnNhY3Rpb25JRD48L3JlY29yZD48L3Jl"
    "c3VsdHNldD48L2Fuc3dlcj4=</result>"
    "</return></r:startWorkflowSynchResponse></soapenv:Body></soapenv:Envelope>";

// What the merchant server answers every call with: a response without a result.
constexpr std::string_view MerchantAnswer =
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<soapenv:Body><r:anyResponse xmlns:r=\"urn:x\"/></soapenv:Body></soapenv:Envelope>";

[[noreturn]] void Finding(const std::string &what)
{
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::abort();
}

// The document's text parsed again holds the same variables with the same values.
void RequireReadsBack(const TInputXml &document)
{
    const std::string text = document.Text();
    XmlDocPtr parsed;
    try {
        parsed = ParseXml(text);
    } catch (const Error &failure) {
        Finding("the start document does not read back: " + std::string(failure.what()) + "\n" +
                text);
    }
    const xmlNode *variables = ChildElement(xmlDocGetRootElement(parsed.get()), "Variables");
    const xmlNode *read = FirstElementChild(variables);
    for (const xmlNode *written : ElementChildren(document.Variables())) {
        if (!read || std::string_view(FromXml(read->name)) != FromXml(written->name) ||
            NodeText(read) != NodeText(written))
            Finding("a variable reads back otherwise: " + std::string(FromXml(written->name)) +
                    "=" + NodeText(written) + " as " +
                    (read ? std::string(FromXml(read->name)) + "=" + NodeText(read) : "nothing") +
                    "\n" + text);
        read = NextElementSibling(read);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using fuzz::AcceptingClearFailures;
    const NameValueList inputs = NameValueList::FromText(fuzz::InputText(data, size));
    TransactionLog log("/dev/null");

    for (const TTransactionKind kind : AllTransactionKinds) {
        AcceptingClearFailures([&] {
            TInputXml document = BuildStartDocument(kind, inputs);
            RequireReadsBack(document);
            LoggedStartDocumentText(document);
            SignatureText(document, kind);
            document.Utf8Text();

            THTTPRIO middlewareProxy(MWAccessFaultTypes());
            fuzz::AnswerWith(middlewareProxy, StartAnswer);
            MWAccessService middleware(middlewareProxy);
            DirectRoadAnswerSource source;
            source.service = &middleware;
            StartWorkflowDirect(document, source, log);
            log.LogTransactionFailed(document.TemplateName(), &document, "-");
        });

        THTTPRIO merchantProxy;
        fuzz::AnswerWith(merchantProxy, MerchantAnswer);
        KosarixService merchant(merchantProxy);
        AcceptingClearFailures([&] { CallMerchantServer(kind, inputs, merchant); });
    }
    return 0;
}
