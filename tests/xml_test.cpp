#include "core/Error.h"
#include "core/uTransformator.h"
#include "tests/TestFiles.h"
#include "xml/uXmlTools.h"

#include <gtest/gtest.h>

namespace zkt {
namespace {

// The text form, lines given without their CR LF.
std::string Document(std::initializer_list<std::string> variableLines)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\r\n"
                       "<StartWorkflow>\r\n"
                       "  <TemplateName>T</TemplateName>\r\n";
    if (variableLines.size() == 0)
        return text + "  <Variables></Variables>\r\n</StartWorkflow>\r\n";
    text += "  <Variables>\r\n";
    for (const auto &line : variableLines)
        text += "    " + line + "\r\n";
    return text + "  </Variables>\r\n</StartWorkflow>\r\n";
}

TEST(StartDocument, TransactionIdGenerationExample)
{
    const auto kind = tkTransactionIdGeneration;
    auto document = TInputXml::CreateFromInputs(TemplateNames[kind], DefaultInputRows(kind),
                                                &InputNameMaps()[kind]);
    document.AddVariable(ClientCodeVariable, ClientCodeValue);
    EXPECT_EQ(document.Text(), test::DataFile("start-document-id-gen.xml"));
    EXPECT_EQ(document.TemplateName(), "KOSARIXTRANZAZONGENERALAS");
}

TEST(StartDocument, InputLinesBecomeVariables)
{
    struct Case {
        const char *name;
        const char *inputs;
        std::string expected;
    };
    const auto &queryMap = InputNameMaps()[tkTransactionQuery];
    const Case cases[] = {
        {"everything after the first = is the value", "a=b=c", Document({"<a>b=c</a>"})},
        {"no name or no = adds nothing", "=x\r\nnoequals\r\n\r\n", Document({})},
        {"map lookup ignores case", "MAXREKORDSZAM=5",
         Document({"<isMaxRecords>5</isMaxRecords>"})},
        {"unmapped names stay", "egyeb=1", Document({"<egyeb>1</egyeb>"})},
        {"duplicates in grid order", "posId=1\r\nposid=2",
         Document({"<isPOSID>1</isPOSID>", "<isPOSID>2</isPOSID>"})},
        {"empty value", "tranz.azon=", Document({"<isTransactionID></isTransactionID>"})},
        {"markup escaped", "egyeb=a&b<c>\"d'", Document({"<egyeb>a&amp;b&lt;c&gt;\"d'</egyeb>"})},
        {"ISO-8859-2 bytes and references", "egyeb=áőŰ€",
         Document({"<egyeb>\xE1\xF5\xDB&#8364;</egyeb>"})},
    };
    for (const auto &c : cases) {
        const auto document =
            TInputXml::CreateFromInputs("T", NameValueList::FromText(c.inputs), &queryMap);
        EXPECT_EQ(document.Text(), c.expected) << c.name;
    }
    // Without a map every name stays as it is.
    const auto unmapped =
        TInputXml::CreateFromInputs("T", NameValueList::FromText("posId=1"), nullptr);
    EXPECT_EQ(unmapped.Text(), Document({"<posId>1</posId>"}));
}

TEST(StartDocument, InvalidNamesAndTextFailNamingThem)
{
    struct Case {
        const char *name;
        const char *value;
        const char *messagePart;
    };
    const Case cases[] = {
        {"1abc", "x", "\"1abc\""},
        {"a b", "x", "\"a b\""},
        {"a:b", "x", "\"a:b\""},
        {"", "x", "\"\""},
        {"ok", "\xE1rv\xEDz", "not valid UTF-8"},
        {"\xE1", "x", "not valid UTF-8"},
    };
    for (const auto &c : cases) {
        TInputXml document("T");
        try {
            document.AddVariable(c.name, c.value);
            ADD_FAILURE() << "accepted " << c.name;
        } catch (const Error &error) {
            EXPECT_NE(std::string(error.what()).find(c.messagePart), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(document.Text(), Document({})) << "nothing added for " << c.name;
    }
    EXPECT_THROW(
        TInputXml::CreateFromInputs("T", NameValueList::FromText("posId=1\r\nbad name=2"), nullptr),
        Error);
}

TEST(StartDocument, LookupRemoveAndText)
{
    TInputXml document("T");
    document.AddVariable("isPOSID", "#1");
    document.AddVariable("isPOSID", "#2");

    EXPECT_EQ(TInputXml::ElementText(document.FindVariable("isPOSID")), "#1");
    // Case-sensitive: a name in another case is absent and is appended empty.
    xmlNode *appended = document.FindVariable("isposid");
    EXPECT_EQ(TInputXml::ElementText(appended), "");
    EXPECT_EQ(document.Text(),
              Document({"<isPOSID>#1</isPOSID>", "<isPOSID>#2</isPOSID>", "<isposid></isposid>"}));
    EXPECT_EQ(document.FindVariable("isposid"), appended);

    document.RemoveVariable(document.FindVariable("isPOSID"));
    document.RemoveVariable(nullptr);
    EXPECT_EQ(document.Text(), Document({"<isPOSID>#2</isPOSID>", "<isposid></isposid>"}));
}

} // namespace
} // namespace zkt
