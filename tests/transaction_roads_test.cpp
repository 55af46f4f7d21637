/*
 * Checks the two roads by which a transaction leaves the program, and what is written down about
 * it. On the direct road a start document is built from input rows and goes to demo files or to
 * the middleware, and TransactionLog records the outcome; on the merchant road CallMerchantServer
 * turns the rows into typed SOAP arguments. Card numbers and CVCs are masked in the log and in
 * report texts, while the document that is sent keeps them. A loopback server plays the remote
 * side, and log files live in a folder of the test's own.
 */
#include "core/Base64.h"
#include "core/CodePage.h"
#include "services/SoapEnvelope.h"
#include "tests/LoopbackServer.h"
#include "tests/SoapRequests.h"
#include "tests/TestFiles.h"
#include "transaction/CardDataMasking.h"
#include "transaction/DemoWorkflowState.h"
#include "transaction/InputReading.h"
#include "transaction/StartDocument.h"
#include "transaction/TransactionLog.h"
#include "transaction/TransactionStart.h"
#include "xml/XmlNodes.h"
#include "xml/XmlParse.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <thread>

namespace zkt {
namespace {

// The macro has to be defined as a string naming the folder of the demo answers. Paths are made
// from it by adding a slash and the file name.
const std::string DemoFolderOfTheBuild = ZKT_DEMO_ANSWERS;

// Wraps a body in a SOAP 1.1 envelope, so a canned answer needs to give only its body. The prefix
// e is bound here, and a fault placed in the body can use it.
std::string Envelope(const std::string &body)
{
    return "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>" + body +
           "</e:Body></e:Envelope>";
}

// The search goes on one character after each match, so overlapping matches count as well: "aa" is
// found twice in "aaa". The part must not be empty, since an empty one matches at every position.
std::size_t CountOf(const std::string &text, std::string_view part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Gives each test a log path inside its temporary folder. Nothing is created there until a
// TransactionLog writes its first entry.
class Roads : public test::TempFolderTest {
  protected:
    std::string LogPath() const { return (FFolder / TransactionLogFileName).string(); }
    // The log as UTF-8, for comparing with readable text.
    std::string LogText() const { return FromWindows1250(test::ReadFile(LogPath())); }
};

TEST_F(Roads, DemoAnswersHaveTheirFileAndClockRules)
{
    const auto state = DemoWorkflowState("KOSARIXTRANZAZONGENERALAS", DemoFolderOfTheBuild);
    EXPECT_TRUE(state.completed);
    EXPECT_FALSE(state.timeout);
    EXPECT_EQ(state.templateName, "KOSARIXTRANZAZONGENERALAS");
    EXPECT_EQ(state.result,
              test::ReadFile(DemoFolderOfTheBuild + "/KOSARIXTRANZAZONGENERALAS_output.xml"));
    // The pattern pins the form of the time, with three digits for the fraction after a blank. The
    // instance id is 17 digits with no separators.
    EXPECT_TRUE(
        std::regex_match(state.startTime, std::regex(R"(\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d \d{3})")))
        << state.startTime;
    EXPECT_EQ(state.endTime, state.startTime);
    EXPECT_TRUE(std::regex_match(state.instanceId, std::regex(R"(\d{17})"))) << state.instanceId;

    // Two starts must get different ids once the clock has moved on. The pause makes sure it has,
    // since the test does not ask for different ids within the same millisecond.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_NE(DemoWorkflowState("KOSARIXTRANZAZONGENERALAS", DemoFolderOfTheBuild).instanceId,
              state.instanceId);

    // The test's folder has no answer files, so the call fails. The message must carry the full
    // path, built from folder, slash, template name and _output.xml, followed by the system's own
    // text.
    const std::string folder = FFolder.string();
    try {
        DemoWorkflowState("KOSARIXTRANZAKCIOLEKERDEZES", folder);
        FAIL() << "no failure";
    } catch (const Error &error) {
        EXPECT_STREQ(error.what(), ("Cannot open file \"" + folder +
                                    "/KOSARIXTRANZAKCIOLEKERDEZES_output.xml\". No such file or "
                                    "directory")
                                       .c_str());
    }
}

TEST_F(Roads, LogEntriesOfSuccessAndFailure)
{
    TransactionLog log(LogPath());
    NameValueList inputs = DefaultInputRows(tkTwoPartyPayment);
    const TInputXml document = BuildStartDocument(tkTwoPartyPayment, inputs);
    WorkflowState state;
    state.instanceId = "WF-1";
    state.result = "<r><messagelist><m>OK</m></messagelist><resultset/></r>";

    // Written twice on purpose: the second entry must follow the first and not replace it, which
    // is why the expected text holds success two times.
    log.LogTransactionStarted(document, state);
    log.LogTransactionStarted(document, state);
    log.LogTransactionFailed(document.TemplateName(), &document, "Hálózati hiba");
    // A failure can come before there is a document. The entry then keeps its heading and has an
    // empty line where the document would stand.
    log.LogTransactionFailed(document.TemplateName(), nullptr, "korai hiba");

    // The card number keeps six and four, the CVC is starred; the rest as sent.
    std::string logged = document.Utf8Text();
    // Both searches must succeed, since replace throws out_of_range when given npos. The second
    // pattern is 14 characters long, ten for the tag, three digits and the next bracket, and its
    // replacement has the same length.
    logged.replace(logged.find("4111111111111111"), 16, "411111******1111");
    logged.replace(logged.find("<isCVCCVV>123<"), 14, "<isCVCCVV>***<");
    const std::string answerText = TOutputXml::Create(state.result).Text();
    // Each entry starts with the current time, so the time stamps are swapped for a fixed mark
    // before the texts are compared.
    const std::string text = std::regex_replace(
        LogText(), std::regex(R"(\[\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d\] )"), "[T] ");
    const std::string success = "[T] KOSARIXFIZETESKETSZEREPLOS inditva, banki trid: WF-1\r\n"
                                "Indító xml:\r\n" +
                                logged + "\r\nVálasz xml:\r\n" + answerText + "\r\n";
    EXPECT_EQ(text, success + success +
                        "[T] KOSARIXFIZETESKETSZEREPLOS - hibas inditas (Hálózati hiba)\r\n"
                        "Indító xml:\r\n" +
                        logged +
                        "\r\n"
                        "[T] KOSARIXFIZETESKETSZEREPLOS - hibas inditas (korai hiba)\r\n"
                        "Indító xml:\r\n\r\n");

    // The fixed texts are single Windows-1250 bytes.
    const std::string bytes = test::ReadFile(LogPath());
    EXPECT_NE(bytes.find("\r\nInd\xEDt\xF3 xml:\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("\r\nV\xE1lasz xml:\r\n"), std::string::npos);
}

// The entry is made in one pass from the one parse; its bytes must be those
// the log always had: the answer parsed again, formatted by libxml2, and the
// whole entry converted at once. Also when what makes the answer one that
// libxml2 formats comes only after many records have been written.
TEST_F(Roads, ALargeAnswersEntryIsWhatItAlwaysWas)
{
    // The two rounds differ only in the last record, plain in one and with an attribute in the
    // other, so whatever depends on the attribute is met after ten thousand records are already
    // through.
    for (const std::string lastRecord : {"<record/>", "<record kind=\"x\"/>"}) {
        std::string result = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<workflowanswer>"
                             "<messagelist><message>SIKERES</message></messagelist><resultset>";
        // Each record mixes letters that Windows-1250 has with a Greek letter, Japanese signs and
        // an emoji that it lacks, and adds references, a line break and an empty element. At about
        // 200 bytes a record the answer comes to some two million bytes.
        for (int i = 0; i < 10000; ++i)
            result += "<record><transactionid>" + std::to_string(1000000000 + i) +
                      "</transactionid><name>Árvíztűrő Tükörfúrógép</name><shopcomment>Ω 日本 😀 "
                      "&amp; &lt;b&gt; sor\nsor&#13;</shopcomment><amount>4321</amount><backurl/>"
                      "</record>";
        result += lastRecord + "</resultset></workflowanswer>";

        const TInputXml document =
            BuildStartDocument(tkTransactionQuery, DefaultInputRows(tkTransactionQuery));
        DirectRoadAnswerSource source{nullptr, true, FFolder.string()};
        source.keepAnswerText = true; // as the window asks: the pane's text comes with the entry
        WriteFile("KOSARIXTRANZAKCIOLEKERDEZES_output.xml", result);
        // The second round must begin without the first round's log, because the whole file is
        // compared as one entry.
        std::filesystem::remove(LogPath());
        TransactionLog log(LogPath());
        const DirectRoadStart start = StartAndReadWorkflowDirect(document, source, log);

        // Dropping blank nodes matters for the comparison: libxml2 does not indent an element that
        // has text among its children, and blank nodes count as text.
        const XmlDocPtr parsedAgain = ParseXml(result, XML_PARSE_NOBLANKS);
        // The reference entry is built the slow way: document and answer are joined as UTF-8 and
        // converted in one go. The lenient conversion is needed because some of the characters
        // have no Windows-1250 form.
        const std::string expected = ToWindows1250Lenient(
            "Indító xml:\r\n" + LoggedStartDocumentText(document) + "\r\nVálasz xml:\r\n" +
            SerialiseXml(parsedAgain.get(), "UTF-8", true) + "\r\n");
        const std::string entry = test::ReadFile(LogPath());
        // The first line holds the time and the instance id, so it is cut off and only its ending
        // is checked. The rest, which starts two characters after the line break was found, must
        // match byte for byte.
        const auto firstLineEnd = entry.find("\r\n");
        ASSERT_NE(firstLineEnd, std::string::npos);
        EXPECT_TRUE(entry.substr(0, firstLineEnd)
                        .ends_with("KOSARIXTRANZAKCIOLEKERDEZES inditva, banki trid: " +
                                   start.state->instanceId));
        // A failed EXPECT_EQ would print both texts, about two million bytes each. Comparing
        // inside EXPECT_TRUE reports only which round differed.
        EXPECT_TRUE(entry.substr(firstLineEnd + 2) == expected)
            << "the entry differs, last record " << lastRecord;
        ASSERT_TRUE(start.answer);
        // The ten thousand records of the loop and the one added after it.
        EXPECT_EQ(start.answer->Records().size(), 10001u);
        ASSERT_TRUE(start.answerText);
        EXPECT_TRUE(*start.answerText == start.answer->Text())
            << "the kept text differs, last record " << lastRecord;
        EXPECT_TRUE(start.answer->Text() == SerialiseXml(parsedAgain.get(), "UTF-8", true))
            << "the text differs, last record " << lastRecord;
    }
}

TEST_F(Roads, ALogEntryCutShortAndALogThatCannotBeWritten)
{
    TransactionLog log(LogPath());
    const TInputXml document =
        BuildStartDocument(tkTransactionIdGeneration, DefaultInputRows(tkTransactionIdGeneration));
    WorkflowState unreadable;
    unreadable.instanceId = "WF-2";
    unreadable.result = "not xml";
    // An answer that does not parse ends the entry right after the answer's heading. The call does
    // not throw, and the check below shows that this is not counted as a failure to write.
    log.LogTransactionStarted(document, unreadable);
    const std::string text = LogText();
    EXPECT_TRUE(text.ends_with("]Válasz xml:\r\n") || text.ends_with("\r\nVálasz xml:\r\n"))
        << text;

    EXPECT_FALSE(log.SuccessEntryFailure());

    // A log that cannot be written (a folder stands in its place, which stops
    // root too): the success entry is dropped and its failure kept for the
    // caller, the failure entry throws.
    const auto blocked = FFolder / "blocked";
    // Creates a folder with the very name of the log file, so opening the log for writing fails
    // with "Is a directory". Taking away permissions would not stop a test that runs as root.
    std::filesystem::create_directories(blocked / TransactionLogFileName);
    TransactionLog unwritable((blocked / TransactionLogFileName).string());
    WorkflowState state;
    state.result = "<r/>";
    EXPECT_NO_THROW(unwritable.LogTransactionStarted(document, state));
    EXPECT_EQ(unwritable.SuccessEntryFailure().value_or(""),
              "Cannot open file \"" + (blocked / TransactionLogFileName).string() +
                  "\". Is a directory");
    // The same failure is handled in two ways. After a success it can only be asked for through
    // SuccessEntryFailure; after a failed call it is thrown as LogWriteError.
    try {
        unwritable.LogTransactionFailed(document.TemplateName(), &document, "x");
        ADD_FAILURE() << "no failure";
    } catch (const LogWriteError &error) {
        EXPECT_NE(std::string(error.what()).find("Is a directory"), std::string::npos)
            << error.what();
    }
}

// An input file may name the card data twice, or in another case; the bank
// reads the names case-blind, so the log masks every one of them.
TEST_F(Roads, EveryCardNumberAndCvcIsMaskedWhateverItsCase)
{
    struct Case {
        const char *name;
        const char *value;
        const char *logged;
    };
    // Numbers of more than ten characters keep the first six and the last four, so
    // 5555555555554444 becomes 555555******4444. The four characters of 1357 are starred whole.
    // The last row is no card field, its name only begins like one, so its value stays readable.
    const Case cases[] = {
        {"isCardNumber", "5555555555554444", "<isCardNumber>555555******4444</isCardNumber>"},
        {"ISCARDNUMBER", "4000000000000002", "<ISCARDNUMBER>400000******0002</ISCARDNUMBER>"},
        {"iscardnumber", "1357", "<iscardnumber>****</iscardnumber>"},
        {"isCVCCVV", "9876", "<isCVCCVV>****</isCVCCVV>"},
        {"iscvccvv", "6543", "<iscvccvv>****</iscvccvv>"},
        {"isCardNumberHolder", "Teszt Elek", "<isCardNumberHolder>Teszt Elek</isCardNumberHolder>"},
    };
    // The default rows already hold a card number and a CVC, and Add puts further ones after them
    // without replacing anything. The document thus carries several card fields at once, and
    // masking only the first would not be enough.
    NameValueList inputs = DefaultInputRows(tkTwoPartyPayment);
    for (const auto &c : cases)
        inputs.Add(c.name, c.value);
    const TInputXml document = BuildStartDocument(tkTwoPartyPayment, inputs);
    TransactionLog log(LogPath());
    WorkflowState state;
    state.result = "<r/>";
    log.LogTransactionStarted(document, state);
    log.LogTransactionFailed(document.TemplateName(), &document, "x");

    const std::string text = LogText();
    // One success entry and one failure entry were written, so each masked element must be found
    // exactly twice.
    for (const auto &c : cases)
        EXPECT_EQ(CountOf(text, c.logged), 2u) << c.name << "\n" << text;
    // The short values are searched for together with the brackets around them, because bare
    // digits such as 123 could also turn up in a time stamp.
    for (const char *clear : {"4111111111111111", "5555555555554444", "4000000000000002", ">123<",
                              ">9876<", ">6543<", ">1357<"})
        EXPECT_EQ(text.find(clear), std::string::npos) << clear;
    // What is sent keeps every value.
    EXPECT_NE(document.Utf8Text().find("<ISCARDNUMBER>4000000000000002<"), std::string::npos);
}

// Every form a report can hold the card data in: the start document, the
// same escaped as a SOAP argument, the merchant road's arguments.
TEST(CardDataMasking, EveryFormOfTheCardDataInAText)
{
    struct Case {
        const char *text;
        const char *masked;
    };
    // Blanks count as characters of the number: "4111 1111 1111 1111" has 19, so six are kept,
    // nine starred and four kept, giving "4111 1*********1111". An escaped reference counts as
    // one: "&lt;1111111111&amp;99" has 14 characters, of which the middle four are starred. A text
    // with no card field must come back unchanged.
    const Case cases[] = {
        {"<isCardNumber>4111111111111111</isCardNumber><isCVCCVV>123</isCVCCVV>",
         "<isCardNumber>411111******1111</isCardNumber><isCVCCVV>***</isCVCCVV>"},
        {"<arg1 xsi:type=\"xsd:string\">&lt;Variables&gt;&#13;\n&lt;isCardNumber&gt;"
         "4111111111111111&lt;/isCardNumber&gt;&#13;\n&lt;isCVCCVV&gt;123&lt;/isCVCCVV&gt;</arg1>",
         "<arg1 xsi:type=\"xsd:string\">&lt;Variables&gt;&#13;\n&lt;isCardNumber&gt;"
         "411111******1111&lt;/isCardNumber&gt;&#13;\n&lt;isCVCCVV&gt;***&lt;/isCVCCVV&gt;</arg1>"},
        // Any letter case, any number of times.
        {"<ISCARDNUMBER>5555555555554444</ISCARDNUMBER><iscardnumber>4000000000000002"
         "</iscardnumber>&lt;IsCvcCvv&gt;9876&lt;/IsCvcCvv&gt;&lt;isCVCCVV&gt;12&lt;/isCVCCVV&gt;",
         "<ISCARDNUMBER>555555******4444</ISCARDNUMBER><iscardnumber>400000******0002"
         "</iscardnumber>&lt;IsCvcCvv&gt;****&lt;/IsCvcCvv&gt;&lt;isCVCCVV&gt;**&lt;/isCVCCVV&gt;"},
        // The merchant road: typed arguments, a prefix, blanks in the number.
        {"<kartyaszam xsi:type=\"xsd:string\">4111 1111 1111 1111</kartyaszam>"
         "<NS1:Cvc2Cvv2 xsi:type=\"xsd:string\">987</NS1:Cvc2Cvv2>",
         "<kartyaszam xsi:type=\"xsd:string\">4111 1*********1111</kartyaszam>"
         "<NS1:Cvc2Cvv2 xsi:type=\"xsd:string\">***</NS1:Cvc2Cvv2>"},
        // Empty values; ten characters or fewer are starred whole.
        {"<isCardNumber></isCardNumber><isCVCCVV/>&lt;kartyaszam/&gt;<cvc2cvv2 />",
         "<isCardNumber></isCardNumber><isCVCCVV/>&lt;kartyaszam/&gt;<cvc2cvv2 />"},
        {"<isCardNumber>4111111111</isCardNumber><kartyaszam>41111111111</kartyaszam>",
         "<isCardNumber>**********</isCardNumber><kartyaszam>411111*1111</kartyaszam>"},
        // A reference is one character and is kept as written; so is an accent.
        {"<isCardNumber>&lt;1111111111&amp;99</isCardNumber><isCVCCVV>áé1</isCVCCVV>",
         "<isCardNumber>&lt;11111****1&amp;99</isCardNumber><isCVCCVV>***</isCVCCVV>"},
        {"&lt;isCardNumber&gt;&amp;lt;1111111111&amp;amp;99&lt;/isCardNumber&gt;",
         "&lt;isCardNumber&gt;&amp;lt;11111****1&amp;amp;99&lt;/isCardNumber&gt;"},
        // Escaped twice, a CDATA section, a ">" its writer left unescaped.
        {"&amp;lt;isCVCCVV&amp;gt;123&amp;lt;/isCVCCVV&amp;gt;",
         "&amp;lt;isCVCCVV&amp;gt;***&amp;lt;/isCVCCVV&amp;gt;"},
        {"<isCardNumber><![CDATA[4111111111111111]]></isCardNumber>",
         "<isCardNumber><![CDATA[411111******1111]]></isCardNumber>"},
        {"&lt;isCVCCVV>123&lt;/isCVCCVV>", "&lt;isCVCCVV>***&lt;/isCVCCVV>"},
        // Names that only contain a card field's name.
        {"<isCardNumberHolder>4111111111111111</isCardNumberHolder><xkartyaszam>4111111111111111"
         "</xkartyaszam>&lt;cvc2cvv2x&gt;123&lt;/cvc2cvv2x&gt;",
         "<isCardNumberHolder>4111111111111111</isCardNumberHolder><xkartyaszam>4111111111111111"
         "</xkartyaszam>&lt;cvc2cvv2x&gt;123&lt;/cvc2cvv2x&gt;"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MaskedCardData(c.text), c.masked) << c.text;

    NameValueList rows = DefaultInputRows(tkTwoPartyPayment);
    // Adds a second card row under another letter case, beside the one the defaults already have.
    rows.Add("KARTYASZAM", "5555555555554444");
    const NameValueList masked = MaskedCardRows(rows);
    EXPECT_EQ(masked.Value("kartyaszam"), "411111******1111");
    EXPECT_EQ(masked.Value("cvc2cvv2"), "***");
    // Value answers with the first row of that name, so the row added last is checked by its line.
    // Its name keeps its own case; only the value is masked.
    EXPECT_EQ(masked.Line(masked.Count() - 1), "KARTYASZAM=555555******4444");
    EXPECT_EQ(masked.Value("osszeg"), rows.Value("osszeg"));
}

// A start document reads the same masked in a report, as it is or inside the
// request that carried it, as in the log.
TEST(CardDataMasking, AReportMasksAStartDocumentAsTheLogDoes)
{
    NameValueList inputs = DefaultInputRows(tkTwoPartyPayment);
    // The brackets, the ampersand and the line break end up inside the number, and the document
    // has to escape some of them. Masking the finished text must still count the same characters
    // as masking the values does.
    inputs.SetValueFromIndex(*inputs.IndexOfName("kartyaszam"), "<4111 & 1111\r\n1111 1111>");
    inputs.SetValueFromIndex(*inputs.IndexOfName("cvc2cvv2"), "1\"2'3");
    inputs.Add("iscardnumber", "Árvíztűrő tükörfúrógép");
    const TInputXml document = BuildStartDocument(tkTwoPartyPayment, inputs);
    const std::string logged = LoggedStartDocumentText(document);
    // Checked before the comparisons, since two texts that were both left unmasked would be equal
    // as well.
    ASSERT_EQ(logged.find("1111 1111"), std::string::npos) << logged;

    EXPECT_EQ(MaskedCardData(document.Utf8Text()), logged);

    // As a SOAP argument the document is escaped once more, so its tags and references stand in
    // the request in a second layer of escaping.
    const std::string request =
        WriteRequestEnvelope("urn:zam.mwaccess", "startWorkflowSynch",
                             {SoapArgument::Text("arg0", document.TemplateName()),
                              SoapArgument::Text("arg1", document.Utf8Text())});
    // The masked request must still be well-formed XML. Reading arg1 back takes off the outer
    // escaping, and what is left must equal the logged text exactly.
    const XmlDocPtr masked = ParseXml(MaskedCardData(request));
    const xmlNode *body = ChildElement(xmlDocGetRootElement(masked.get()), "Body");
    EXPECT_EQ(NodeText(ChildElement(ChildElement(body, "startWorkflowSynch"), "arg1")), logged);
}

TEST_F(Roads, ANewLogIsItsOwnersAloneAndALinkInItsPlaceIsRefused)
{
    const TInputXml document =
        BuildStartDocument(tkTransactionIdGeneration, DefaultInputRows(tkTransactionIdGeneration));
    WorkflowState state;
    state.result = "<r/>";
    // Keeps only the read, write and execute bits of owner, group and others, so that special mode
    // bits do not affect the comparison.
    const auto modeOf = [](const std::filesystem::path &path) {
        return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
    };

    // Made with the owner's bits only, whatever the process's umask would allow.
    const mode_t umaskBefore = umask(0);
    TransactionLog(LogPath()).LogTransactionFailed(document.TemplateName(), &document, "x");
    umask(umaskBefore);
    EXPECT_EQ(modeOf(LogPath()),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A log already there keeps its mode and is appended to.
    const std::filesystem::path shared = WriteFile("shared.log", "old\r\n");
    std::filesystem::permissions(shared, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_read);
    TransactionLog(shared.string()).LogTransactionStarted(document, state);
    // The old line must still be in front, and the bracket after it opens the time stamp of the
    // new entry.
    EXPECT_TRUE(test::ReadFile(shared).starts_with("old\r\n["));
    EXPECT_EQ(modeOf(shared), std::filesystem::perms::owner_read |
                                  std::filesystem::perms::owner_write |
                                  std::filesystem::perms::group_read);

    // A symbolic link in the log's place, to a file or to nothing yet, is not followed.
    const std::filesystem::path target = WriteFile("elsewhere", "keep");
    // One link leads to an existing file and the other to a name that does not exist. They are
    // separate cases: the first could be appended to, the second could be created through the
    // link.
    for (const auto &linked : {target, FFolder / "not-yet"}) {
        const auto link = FFolder / ("link-to-" + linked.filename().string());
        std::filesystem::create_symlink(linked, link);
        TransactionLog log(link.string());
        // A success entry that cannot be written is dropped without a throw, so this line must
        // pass quietly; the failure entry below raises the error.
        log.LogTransactionStarted(document, state);
        try {
            log.LogTransactionFailed(document.TemplateName(), &document, "x");
            ADD_FAILURE() << "wrote through " << link;
        } catch (const LogWriteError &error) {
            // This is the system's text for ELOOP, the error open gives when it is told not to
            // follow links and the last part of the path is one.
            EXPECT_EQ(std::string(error.what()), "Cannot open file \"" + link.string() +
                                                     "\". Too many levels of symbolic links");
        }
    }
    // The error alone would not show that nothing was touched, so both ends of the links are
    // looked at: the file keeps its text, and the missing one was not created.
    EXPECT_EQ(test::ReadFile(target), "keep");
    EXPECT_FALSE(std::filesystem::exists(FFolder / "not-yet"));
}

TEST_F(Roads, DirectRoadInDemoModeAndAgainstTheMiddleware)
{
    TransactionLog log(LogPath());
    const TInputXml document =
        BuildStartDocument(tkTransactionIdGeneration, DefaultInputRows(tkTransactionIdGeneration));
    // In demo mode the service pointer may be null, because answers come from the folder. The
    // middleware source further down is the reverse, with a service and an empty folder.
    DirectRoadAnswerSource demo{nullptr, true, DemoFolderOfTheBuild};
    const auto state = StartWorkflowDirect(document, demo, log);
    EXPECT_NE(LogText().find("KOSARIXTRANZAZONGENERALAS inditva, banki trid: " + state->instanceId),
              std::string::npos);

    // A missing demo file fails the call and is logged with its message.
    DirectRoadAnswerSource emptyFolder{nullptr, true, FFolder.string()};
    EXPECT_THROW(StartWorkflowDirect(document, emptyFolder, log), CallFailure);
    EXPECT_NE(LogText().find(" - hibas inditas (Cannot open file \"" + FFolder.string()),
              std::string::npos);

    // From here on the same function goes through a real HTTP call, with the loopback server
    // giving whatever answer was set last. Each SetAnswer therefore has to come before the call it
    // is meant for.
    test::LoopbackServer server;
    THTTPRIO proxy(MWAccessFaultTypes());
    proxy.SetURL(server.Url());
    MWAccessService service(proxy);
    DirectRoadAnswerSource middleware{&service, false, {}};
    // The result travels as Base64 inside the SOAP answer, so the small document is encoded before
    // it is put into the envelope.
    server.SetAnswer({200, "text/xml",
                      Envelope("<r:x xmlns:r=\"urn:x\"><return><instanceId>WF-9</instanceId>"
                               "<result>" +
                               Base64Encode("<a/>") + "</result></return></r:x>")});
    EXPECT_EQ(StartWorkflowDirect(document, middleware, log)->instanceId, "WF-9");
    // The template name and the document's text, UTF-8, travel as the two arguments.
    const auto call = test::ParseRequest(server.LastRequest().body);
    ASSERT_EQ(call.arguments.size(), 2u);
    EXPECT_EQ(call.arguments[0].text, "KOSARIXTRANZAZONGENERALAS");
    EXPECT_EQ(call.arguments[1].text, document.Utf8Text());

    // A SOAP fault comes with status 500. Its faultstring, not the status, must become the message
    // in the failure entry.
    server.SetAnswer({500, "text/xml",
                      Envelope("<e:Fault><faultcode>e:Server</faultcode>"
                               "<faultstring>Nincs ilyen sablon</faultstring></e:Fault>")});
    EXPECT_THROW(StartWorkflowDirect(document, middleware, log), CallFailure);
    EXPECT_NE(LogText().find("hibas inditas (Nincs ilyen sablon)"), std::string::npos);

    // No object in the answer is a failure, not an empty success.
    server.SetAnswer({200, "text/xml", Envelope("<r:x xmlns:r=\"urn:x\"/>")});
    EXPECT_THROW(StartWorkflowDirect(document, middleware, log), CallFailure);

    // When the failure entry cannot be written, that failure takes the call's
    // place (the window shows it), the call's own stays with it; a success goes
    // on without its entry.
    const auto blocked = FFolder / "blocked";
    std::filesystem::create_directories(blocked / TransactionLogFileName);
    TransactionLog unwritable((blocked / TransactionLogFileName).string());
    // Two things fail here, first the call, as the folder has no demo file, and then the writing
    // of its entry. The exception's own text is about the log, and CallFailureText keeps the first
    // failure. rfind with position 0 tests whether the text starts with the given part.
    try {
        StartWorkflowDirect(document, emptyFolder, unwritable);
        ADD_FAILURE() << "no failure";
    } catch (const UnloggedCallFailure &failure) {
        EXPECT_EQ(std::string(failure.what()).rfind("Cannot open file \"" + blocked.string(), 0),
                  0u)
            << failure.what();
        EXPECT_EQ(failure.CallFailureText().rfind("Cannot open file \"" + FFolder.string(), 0), 0u)
            << failure.CallFailureText();
    }
    EXPECT_NO_THROW(StartWorkflowDirect(document, demo, unwritable));
    EXPECT_TRUE(unwritable.SuccessEntryFailure());
}

TEST(BooleanInputs, NumbersAndTheWordTrue)
{
    struct Case {
        const char *text;
        bool value;
    };
    // A decimal number is true unless it is zero, blanks around it are allowed, and the word true
    // counts in any letter case. Everything else is false, including the Hungarian igen and the
    // forms nan, inf and 0x1, which C's strtod would accept as numbers.
    const Case cases[] = {
        {"true", true}, {"TRUE", true}, {"True", true}, {"1", true},      {"2", true},
        {"-1", true},   {"1.5", true},  {" 1 ", true},  {"false", false}, {"0", false},
        {"0.0", false}, {"", false},    {" ", false},   {"igen", false},  {"nan", false},
        {"inf", false}, {"0x1", false}, {"1a", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BooleanInput(c.text), c.value) << '"' << c.text << '"';
}

TEST(MerchantRoad, OperationFormAndArgumentsFromTheRows)
{
    test::LoopbackServer server;
    // One answer with an empty return serves all calls of the loop, because the test looks at what
    // is sent. Even so, an empty return must give a result object.
    server.SetAnswer({200, "text/xml", Envelope("<r:x xmlns:r=\"urn:x\"><return/></r:x>")});
    THTTPRIO proxy;
    proxy.SetURL(server.Url("/zamkosarix/services/ZAMKosarix"));
    KosarixService service(proxy);

    struct Case {
        TTransactionKind kind;
        // Each change is written as name=value and replaces the value of a row that the kind's
        // defaults already have.
        std::vector<const char *> changes; // rows replaced before sending
        const char *operation;
        std::size_t count;
        // Pairs of a zero-based position and the argument expected there. Positions not listed are
        // not compared, so the count is what notices an argument added or left out elsewhere.
        std::vector<std::pair<std::size_t, test::WireArgument>> expected;
    };
    // The ketlepcsos row decides the form of a payment call. Left at its default, the call has 18
    // or 14 arguments; with any value given here it has two more, 20 or 16. The value itself is
    // then read as a boolean, so igen still chooses the longer form but sends false.
    const Case cases[] = {
        {tkThreePartyPayment,
         {},
         "fizetesiTranzakcio",
         18,
         {{0, {"posId", "xsd:string", "#02299991"}},
          {2, {"osszeg", "xsd:string", "4321"}},
          {5, {"nevKell", "xsd:boolean", "true"}},
          {6, {"orszagKell", "xsd:boolean", "false"}}}},
        {tkThreePartyPayment,
         {"ketlepcsos=false"},
         "fizetesiTranzakcio",
         20,
         {{18, {"ketlepcsosFizetes", "xsd:boolean", "false"}},
          {19, {"kereskedoiKozlemeny", "xsd:string", "Vásárlás teszt kártyával"}}}},
        {tkThreePartyPayment,
         {"ketlepcsos=TRUE", "nevKell=igen"},
         "fizetesiTranzakcio",
         20,
         {{18, {"ketlepcsosFizetes", "xsd:boolean", "true"}},
          {5, {"nevKell", "xsd:boolean", "false"}}}},
        {tkTwoPartyPayment,
         {},
         "fizetesiTranzakcioKetszereplos",
         14,
         {{6, {"kartyaszam", "xsd:string", "4111111111111111"}}}},
        {tkTwoPartyPayment,
         {"ketlepcsos=1"},
         "fizetesiTranzakcioKetszereplos",
         16,
         {{14, {"ketlepcsosFizetes", "xsd:boolean", "true"}}}},
        {tkTwoPartyPayment,
         {"ketlepcsos=igen"},
         "fizetesiTranzakcioKetszereplos",
         16,
         {{14, {"ketlepcsosFizetes", "xsd:boolean", "false"}}}},
        {tkTransactionIdGeneration,
         {},
         "tranzakcioAzonositoGeneralas",
         1,
         {{0, {"posId", "xsd:string", "#02299991"}}}},
        {tkTransactionQuery,
         {},
         "tranzakcioStatuszLekerdezes",
         5,
         {{2, {"maxRekordSzam", "xsd:string", "10"}}}},
        {tkPaymentClosing,
         {"jovahagyo=0"},
         "fizetesiTranzakcioLezaras",
         4,
         {{2, {"jovahagyo", "xsd:boolean", "false"}}, {3, {"osszeg", "xsd:string", ""}}}},
        {tkPaymentCrediting,
         {"tranz.azon=T-7", "osszeg=100"},
         "fizetesJovairas",
         3,
         {{0, {"posId", "xsd:string", "#02299991"}},
          {1, {"tranzakcioAzonosito", "xsd:string", "T-7"}},
          {2, {"osszeg", "xsd:string", "100"}}}},
    };
    for (const auto &c : cases) {
        NameValueList rows = DefaultInputRows(c.kind);
        for (const std::string_view change : c.changes) {
            // Splits at the first equals sign. In "tranz.azon=T-7" it stands at index 10, so the
            // name is the first ten characters and the value starts at index 11.
            const auto name = change.substr(0, change.find('='));
            rows.SetValueFromIndex(*rows.IndexOfName(name), change.substr(change.find('=') + 1));
        }
        const auto result = CallMerchantServer(c.kind, rows, service);
        ASSERT_TRUE(result);
        // The server keeps the latest request, so it is read right after the call and before the
        // next round overwrites it.
        const auto call = test::ParseRequest(server.LastRequest().body);
        EXPECT_EQ(call.operation, c.operation) << c.operation;
        // ASSERT, because the loop below indexes the arguments by position and must not run past a
        // shorter list.
        ASSERT_EQ(call.arguments.size(), c.count) << c.operation;
        for (const auto &[position, argument] : c.expected)
            EXPECT_EQ(call.arguments[position], argument) << c.operation << " #" << position;
    }

    // The result class follows the kind.
    EXPECT_TRUE(std::holds_alternative<KosarixFizetesJovairasValasz>(
        *CallMerchantServer(tkPaymentCrediting, DefaultInputRows(tkPaymentCrediting), service)));
    // The server still gives the same empty return as before, so the difference in type can only
    // come from the kind that was asked for.
    EXPECT_TRUE(std::holds_alternative<KosarixFizetesAdatokLista>(
        *CallMerchantServer(tkTransactionQuery, DefaultInputRows(tkTransactionQuery), service)));

    // An HTTP error with an empty body holds no SOAP fault to read, and it must still come out as
    // a CallFailure.
    server.SetAnswer({404, "text/xml", ""});
    EXPECT_THROW(CallMerchantServer(tkTransactionIdGeneration,
                                    DefaultInputRows(tkTransactionIdGeneration), service),
                 CallFailure);
}

} // namespace
} // namespace zkt
