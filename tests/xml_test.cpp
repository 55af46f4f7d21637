/*
 * Checks both ends of the XML exchange: start documents are built from name and value lines,
 * answers are parsed into messages and records. The lower layers are then checked against libxml2,
 * which serves as the reference: ParseXml against xmlReadMemory, ParseXmlContent against ParseXml,
 * the plain reader and the plain writer against the libxml2 routes they stand in for. Most tests
 * run a table of cases through one loop, with the case's name or input in the failure message. The
 * parser tests also run documents one after another on the same thread, because a parser kept
 * there must carry nothing from one document into the next.
 */
#include "core/CodePage.h"
#include "core/Error.h"
#include "core/uTransformator.h"
#include "services/uMWAccess.h"
#include "tests/TestFiles.h"
#include "xml/SimpleXmlReader.h"
#include "xml/SimpleXmlWriter.h"
#include "xml/XmlFormat.h"
#include "xml/XmlNodes.h"
#include "xml/XmlParse.h"
#include "xml/uXmlTools.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>

namespace zkt {
namespace {

// The text form, lines given without their CR LF.
std::string Document(std::initializer_list<std::string> variableLines)
{
    // The declaration names ISO-8859-2, so callers give accented letters in the variable lines as
    // bytes of that code page, not as UTF-8.
    std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\r\n"
                       "<StartWorkflow>\r\n"
                       "  <TemplateName>T</TemplateName>\r\n";
    // An empty list is a form of its own: start and end tag stand together on one line, neither
    // split over two lines nor shortened to a self-closed tag.
    if (variableLines.size() == 0)
        return text + "  <Variables></Variables>\r\n</StartWorkflow>\r\n";
    text += "  <Variables>\r\n";
    // Each line gets four spaces, one level deeper than the Variables element, and its own CR LF.
    // The comparison is byte for byte, so spacing and line ends are tested along with the content.
    for (const auto &line : variableLines)
        text += "    " + line + "\r\n";
    return text + "  </Variables>\r\n</StartWorkflow>\r\n";
}

// Builds the document from the template's default rows and compares it with a stored example byte
// for byte, so a change in variable order, indentation, encoding or line ends fails here too.
TEST(StartDocument, TransactionIdGenerationExample)
{
    const auto kind = tkTransactionIdGeneration;
    auto document = TInputXml::CreateFromInputs(TemplateNames[kind], DefaultInputRows(kind),
                                                &InputNameMaps()[kind]);
    // AddVariable appends, so the client code comes after the variables made from the default
    // rows. Adding it earlier would change the order and break the comparison.
    document.AddVariable(ClientCodeVariable, ClientCodeValue);
    EXPECT_EQ(document.Text(), test::DataFile("start-document-id-gen.xml"));
    EXPECT_EQ(document.TemplateName(), "KOSARIXTRANZAZONGENERALAS");
}

// Each case turns a text of name=value lines into a whole document, so the expected value covers
// the splitting, the name map, the escaping and the encoding at once.
TEST(StartDocument, InputLinesBecomeVariables)
{
    struct Case {
        const char *name;
        const char *inputs;
        std::string expected;
    };
    // The cases rely on three entries of this map: posId becomes isPOSID, maxrekordszam becomes
    // isMaxRecords and tranz.azon becomes isTransactionID, whatever the case of the input name.
    const auto &queryMap = InputNameMaps()[tkTransactionQuery];
    // In the last case three of the four characters exist in ISO-8859-2 and become the bytes E1,
    // F5 and DB. The euro sign does not, so it is written as the decimal reference 8364, its code
    // point U+20AC.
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
        // The rows come from FromText, which also drops the lines that have no name or no equals
        // sign. The map is passed by pointer because null is a valid argument, meaning no
        // renaming.
        const auto document =
            TInputXml::CreateFromInputs("T", NameValueList::FromText(c.inputs), &queryMap);
        EXPECT_EQ(document.Text(), c.expected) << c.name;
    }
    // Without a map every name stays as it is.
    const auto unmapped =
        TInputXml::CreateFromInputs("T", NameValueList::FromText("posId=1"), nullptr);
    EXPECT_EQ(unmapped.Text(), Document({"<posId>1</posId>"}));
}

// A refused name or value must raise an Error whose text names the culprit or the reason, and must
// leave the document as it was.
TEST(StartDocument, InvalidNamesAndTextFailNamingThem)
{
    struct Case {
        const char *name;
        // A string_view with an explicit length lets a value hold a NUL in the middle. As a plain
        // C string, the case with a NUL between a and z would end after the a and be accepted.
        std::string_view value;
        const char *messagePart;
    };
    // The messages fall into four groups: the quoted name when it is no element name, bad UTF-8 in
    // either part, the code point of a character XML forbids, and the code point of a letter the
    // code page lacks in a name.
    const Case cases[] = {
        {"1abc", "x", "\"1abc\""},
        {"a b", "x", "\"a b\""},
        {"a:b", "x", "\"a:b\""},
        {"", "x", "\"\""},
        {"ok", "\xE1rv\xEDz", "not valid UTF-8"},
        {"\xE1", "x", "not valid UTF-8"},
        // Characters XML cannot carry would make a document nobody reads, or
        // be cut off at the NUL.
        {"ok", "a\x01z", "\"ok\" holds a character that XML cannot carry (U+0001)"},
        {"ok", std::string_view("a\0z", 3), "(U+0000)"},
        {"ok", "\xEF\xBF\xBE", "(U+FFFE)"},
        {"a\xEF\xBF\xBE", "x", "not a valid XML element name"},
        // A name cannot be a character reference, so ISO-8859-2 must hold it.
        {"is\xD0\x90", "x", "U+0410 cannot be written in the document's ISO-8859-2"},
    };
    for (const auto &c : cases) {
        // Each case starts from a new document, so the check at the end of the loop sees only what
        // this one call left behind.
        TInputXml document("T");
        try {
            document.AddVariable(c.name, c.value);
            ADD_FAILURE() << "accepted " << c.name;
        } catch (const Error &error) {
            // Only a part of the message is looked for, so the wording around it may change
            // without touching the table.
            EXPECT_NE(std::string(error.what()).find(c.messagePart), std::string::npos)
                << error.what();
        }
        // Runs after a refusal as well as after an unwanted success. A check that came only after
        // the node was appended would show here as a leftover variable.
        EXPECT_EQ(document.Text(), Document({})) << "nothing added for " << c.name;
    }
    // The first line is good and the second is not. One bad name fails the whole creation, so the
    // caller never gets a document holding only part of the inputs.
    EXPECT_THROW(
        TInputXml::CreateFromInputs("T", NameValueList::FromText("posId=1\r\nbad name=2"), nullptr),
        Error);
    // The counterpart of the Cyrillic name refused above: these accented letters are outside
    // ASCII, but ISO-8859-2 has them all, so the name is accepted.
    TInputXml latin2("T");
    EXPECT_NO_THROW(latin2.AddVariable("\xC3\xA1rv\xC3\xADzt\xC5\xB1r\xC5\x91", "x")); // árvíztűrő
}

// FindVariable is not a pure lookup: a name that is absent gets an empty variable at the end of
// the document, and the new node is returned.
TEST(StartDocument, LookupRemoveAndText)
{
    TInputXml document("T");
    document.AddVariable("isPOSID", "#1");
    document.AddVariable("isPOSID", "#2");

    // With two variables of the same name the first in document order is returned.
    EXPECT_EQ(NodeText(document.FindVariable("isPOSID")), "#1");
    // Case-sensitive: a name in another case is absent and is appended empty.
    xmlNode *appended = document.FindVariable("isposid");
    EXPECT_EQ(NodeText(appended), "");
    EXPECT_EQ(document.Text(),
              Document({"<isPOSID>#1</isPOSID>", "<isPOSID>#2</isPOSID>", "<isposid></isposid>"}));
    // A second lookup must give the same node. If it appended again, every lookup of an empty
    // variable would lengthen the document.
    EXPECT_EQ(document.FindVariable("isposid"), appended);

    // Removes the one node it is given, not every variable of that name: the isPOSID holding #2
    // stays. A null node is accepted and changes nothing.
    document.RemoveVariable(document.FindVariable("isPOSID"));
    document.RemoveVariable(nullptr);
    EXPECT_EQ(document.Text(), Document({"<isPOSID>#2</isPOSID>", "<isposid></isposid>"}));
}

// Covers which children count as messages, which as records, and what is added when an answer
// lacks one of the two sections.
TEST(AnswerDocument, MessagesRecordsAndAppendedSections)
{
    // The message list mixes shapes on purpose. Only A and F are children holding text and nothing
    // else; the empty element, the nested one, the CDATA section, the comment and the text
    // followed by an element give no message.
    const auto answer = TOutputXml::Create(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<answer>\n"
        "  <messagelist>\n"
        "    <message>A</message><empty/><nested><x>B</x></nested><cdata><![CDATA[C]]></cdata>\n"
        "    <!-- D --><two>E<x/></two><message>F</message>\n"
        "  </messagelist>\n"
        "  <resultset><record><a>1</a></record><!-- note --><record/><other/></resultset>\n"
        "</answer>\n");
    EXPECT_EQ(answer.Messages(), (std::vector<std::string>{"A", "F"}));
    // The four are record, comment, record and the element named other. Records() takes the
    // children of the section as they come, so a caller that wants only record elements has to
    // look at each node.
    EXPECT_EQ(answer.Records().size(), 4u); // the comment counts too

    const auto onlyMessages = TOutputXml::Create("<r><messagelist><m>X</m></messagelist></r>");
    EXPECT_TRUE(onlyMessages.Records().empty());
    // The input had no declaration, line breaks or result set. The text gets a UTF-8 declaration,
    // two spaces per level, CR LF and an empty result set after the messages.
    EXPECT_EQ(onlyMessages.Text(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                   "<r>\r\n"
                                   "  <messagelist>\r\n"
                                   "    <m>X</m>\r\n"
                                   "  </messagelist>\r\n"
                                   "  <resultset/>\r\n"
                                   "</r>\r\n");

    // In the root's namespace when it has one; both sections appended when absent.
    const auto qualified =
        TOutputXml::Create("<a:r xmlns:a=\"urn:a\"><messagelist><m>no</m></messagelist>"
                           "<a:messagelist><m>yes</m></a:messagelist></a:r>");
    // The unqualified message list comes first in the document, yet it is passed over: the root is
    // in urn:a, so only the section in that namespace counts.
    EXPECT_EQ(qualified.Messages(), (std::vector<std::string>{"yes"}));
    // Neither Messages() nor Records() is called before Text(), so the empty sections must be
    // there without any lookup having asked for them. Their order is fixed: messages first, then
    // the result set.
    const auto bare = TOutputXml::Create("<r/>");
    EXPECT_NE(bare.Text().find("<r>\r\n  <messagelist/>\r\n  <resultset/>\r\n</r>"),
              std::string::npos)
        << bare.Text();
}

// The declaration decides how the bytes are read, a byte order mark is skipped, and each failure
// is reported with libxml2's words, the line and the start of that line.
TEST(AnswerDocument, EncodingFromTheDocumentAndParseErrors)
{
    // ISO-8859-2 bytes read as the declaration says, shown as UTF-8.
    const auto latin2 =
        TOutputXml::Create("<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>"
                           "<r><messagelist><m>\xC1rv\xEDzt\xFBr\xF5</m></messagelist></r>");
    EXPECT_EQ(latin2.Messages(), (std::vector<std::string>{"Árvíztűrő"}));
    // Without a declaration the text is read as UTF-8, and the three bytes of the mark must not
    // count as text before the root.
    const auto bom = TOutputXml::Create("\xEF\xBB\xBF<r><messagelist><m>ő</m></messagelist></r>");
    EXPECT_EQ(bom.Messages(), (std::vector<std::string>{"ő"}));

    struct Case {
        const char *bytes;
        const char *message;
    };
    // The empty document has no line to quote, so its message has no line number. In the last case
    // the tab is kept, while the control character 5 is replaced by U+FFFD in the quoted text.
    const Case cases[] = {
        {"", "Document is empty"},
        {"<r>\n<a></b>\n</r>", "Opening and ending tag mismatch: a line 2 and b (line 2): <a></b>"},
        {"not xml", "Start tag expected, '<' not found (line 1): not xml"},
        // The quoted line is text every reader of the message can carry.
        {"<r>\t\x05</r>", "PCDATA invalid Char value 5 (line 1): <r>\t\uFFFD</r>"},
    };
    for (const auto &c : cases) {
        try {
            TOutputXml::Create(c.bytes);
            ADD_FAILURE() << "accepted " << c.bytes;
        } catch (const Error &error) {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test: the result is 0 on a match and npos otherwise. Whatever follows the
            // expected words is left open.
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
        }
    }

    std::istringstream stream("<r><messagelist><m>S</m></messagelist></r>");
    stream.seekg(5); // read from the beginning whatever the position
    EXPECT_EQ(TOutputXml::CreateFromStream(stream).Messages(), (std::vector<std::string>{"S"}));
}

// Whatever a document type declaration would bring (entities that expand
// without bound, an element smuggled in through an entity, a file or an
// address to fetch), the parse stops at the declaration itself.
TEST(AnswerDocument, ADocumentTypeDeclarationIsRefused)
{
    // Every case puts its content into the same well-formed answer, so the declaration in front is
    // the only reason to refuse it.
    const std::string answerStart = "<r><messagelist><m>S</m></messagelist><resultset><record>";
    const std::string answerEnd = "</record></resultset></r>";
    // 5000 references to an entity of 100000 characters would come to 500 million characters if
    // they were expanded, from an input of about 125 kilobytes.
    std::string manyReferences;
    for (int i = 0; i < 5000; ++i)
        manyReferences += "&big;";
    std::string laughs = "<!ENTITY l0 \"ha\">";
    // Each level refers ten times to the one below it, and l0 is the two letters ha. By l9 that
    // makes ten to the ninth copies, two billion characters from a few hundred bytes of
    // declarations.
    for (int level = 1; level < 10; ++level) {
        laughs += "<!ENTITY l" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i)
            laughs += "&l" + std::to_string(level - 1) + ";";
        laughs += "\">";
    }

    struct Case {
        const char *what;
        std::string bytes;
    };
    const Case cases[] = {
        {"an element through a second entity",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY inner \"<amount>1</amount>\">"
         "<!ENTITY outer \"&inner;\">]>\n" +
             answerStart + "<posid>1</posid>&outer;" + answerEnd},
        {"a large entity referred to thousands of times",
         "<!DOCTYPE r [<!ENTITY big \"" + std::string(100000, 'x') + "\">]>" + answerStart +
             "<posid>" + manyReferences + "</posid>" + answerEnd},
        {"nested entities",
         "<!DOCTYPE r [" + laughs + "]>" + answerStart + "<posid>&l9;</posid>" + answerEnd},
        {"an external entity", "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>" +
                                   answerStart + "<posid>&e;</posid>" + answerEnd},
        {"an external subset",
         "<!DOCTYPE r SYSTEM \"http://127.0.0.1:9/r.dtd\">" + answerStart + answerEnd},
        {"a parameter entity",
         "<!DOCTYPE r [<!ENTITY % p \"<!ENTITY q 'x'>\"> %p;]>" + answerStart + answerEnd},
        {"a bare declaration", "<!DOCTYPE r>" + answerStart + answerEnd},
    };
    constexpr std::string_view refused =
        "The XML document holds a document type declaration, which is not accepted (line ";
    for (const auto &c : cases) {
        try {
            TOutputXml::Create(c.bytes);
            ADD_FAILURE() << "accepted " << c.what;
        } catch (const Error &error) {
            EXPECT_EQ(std::string(error.what()).rfind(refused, 0), 0u)
                << c.what << ": " << error.what();
        }
    }
    // The frame of every parse failure: the line and the start of its text.
    try {
        // No failure is recorded if this returns normally, as the loop above has already reported
        // that for the same document. The quoted text ends at the bracket because the line ends
        // there.
        TOutputXml::Create(cases[0].bytes);
    } catch (const Error &error) {
        EXPECT_STREQ(error.what(), "The XML document holds a document type declaration, which is "
                                   "not accepted (line 2): <!DOCTYPE r [");
    }

    // The same words inside text are only text.
    const auto quoted =
        TOutputXml::Create("<r><messagelist><m><![CDATA[<!DOCTYPE r>]]></m><m>&lt;!DOCTYPE r&gt;"
                           "</m></messagelist></r>");
    // Just one message is expected: the first element holds a CDATA section, which does not count
    // as a message, and the second holds escaped text, which does.
    EXPECT_EQ(quoted.Messages(), (std::vector<std::string>{"<!DOCTYPE r>"}));
}

// A thread keeps its parser between documents: whatever the last document
// left behind (a parse stopped half-way inside a namespace, a refused
// declaration, a dictionary grown by a peer's names) must not reach the next.
TEST(ParseXml, TheNextDocumentParsesAsIfItWereTheFirst)
{
    // Gives the root's namespace, or the word none when it has none. That tells a prefix left
    // unbound from one that wrongly picked up a binding made by an earlier document.
    const auto rootNamespace = [](const XmlDocPtr &document) {
        const xmlNode *root = xmlDocGetRootElement(document.get());
        return root && root->ns ? std::string(FromXml(root->ns->href)) : std::string("none");
    };
    // A prefix nobody declared stays without a namespace.
    const std::string undeclared = "<a:r><a:b/></a:r>";
    // The baseline, taken before any case has run: a prefix without a declaration is no parse
    // failure, and its element has no namespace.
    EXPECT_EQ(rootNamespace(ParseXml(undeclared)), "none");

    // One name per element, past the names a kept parser's dictionary may
    // hold: the next parse has a fresh parser, and the documents of the old
    // one keep reading their names from its dictionary.
    std::vector<XmlDocPtr> kept;
    // Each run adds four documents of 2000 different names, 8000 in all, from n0_0 to n3_1999. The
    // documents stay in kept, so their names are still in use while later parses go on.
    const auto manyNames = [&kept] {
        for (int document = 0; document < 4; ++document) {
            std::string text = "<r>";
            for (int i = 0; i < 2000; ++i)
                text += "<n" + std::to_string(document) + "_" + std::to_string(i) + "/>";
            kept.push_back(ParseXml(text + "</r>"));
        }
    };
    struct Case {
        const char *what;
        std::function<void()> before;
    };
    // Two of the first three cases stop in the middle of a document and one ends well. The prefix
    // a is bound in the first and the third, the same prefix the checks below use undeclared.
    const Case cases[] = {
        {"a document cut inside a declared namespace",
         [] { EXPECT_THROW(ParseXml("<a:r xmlns:a='urn:left'><a:b>"), Error); }},
        {"a refused document type declaration",
         [] { EXPECT_THROW(ParseXml("<!DOCTYPE r [<!ENTITY e 'x'>]><r>&e;</r>"), Error); }},
        {"a declared namespace in a good document",
         [] { EXPECT_NO_THROW(ParseXml("<a:r xmlns:a='urn:kept'/>")); }},
        {"eight thousand names", manyNames},
    };
    // Both option sets are run because a kept parser must also take the options of the present
    // call and not those of the one before.
    for (const int options : {0, XML_PARSE_NOBLANKS | XML_PARSE_COMPACT}) {
        for (const auto &c : cases) {
            // The order matters: the undeclared prefix is parsed directly after the disturbing
            // document, before any good declaration of the same prefix could hide a leftover
            // binding.
            c.before();
            EXPECT_EQ(rootNamespace(ParseXml(undeclared, options)), "none") << c.what;
            EXPECT_EQ(rootNamespace(ParseXml("<a:r xmlns:a='urn:next'/>", options)), "urn:next")
                << c.what;
            EXPECT_EQ(TOutputXml::Create("<r><messagelist><m>S</m></messagelist></r>").Messages(),
                      (std::vector<std::string>{"S"}))
                << c.what;
        }
    }
    // The names are read only now, after all the later parses. The list of cases ran once for each
    // option set, so kept holds eight documents, and the remainder by 4 gives the number in the
    // name: document 5 ends with n1_1999.
    for (std::size_t document = 0; document < kept.size(); ++document) {
        const xmlNode *last = xmlDocGetRootElement(kept[document].get())->last;
        EXPECT_EQ(std::string(FromXml(last->name)), "n" + std::to_string(document % 4) + "_1999");
    }
}

// Writes down what a document's content handler meets: the text between two
// tags comes whole, whatever entities, sections or comments it was made of.
class ContentTrace final : public XmlContentHandler {
  public:
    // The notation is a start tag with its namespace in braces when there is one, text in square
    // brackets, and a bare end mark. The brackets show where one Text call ends, so text delivered
    // in two pieces would look different.
    std::string trace;
    // Called before anything is written for the element, so a test can make the handler throw at a
    // chosen moment.
    std::function<void()> onStart;

  private:
    void StartElement(std::string_view name, std::string_view ns,
                      const XmlAttributes &attributes) override
    {
        if (onStart)
            onStart();
        trace.append("<").append(name);
        if (!ns.empty())
            trace.append("{").append(ns).append("}");
        // Asks for v either unqualified or in urn:a. In the test below the first element has it
        // unqualified and the f element has it as a:v, and both appear in the trace as v.
        if (const auto value = attributes.Value("v", {"", "urn:a"}))
            trace.append(" v=").append(*value);
        // A prefix that was never declared stays part of the name, so such an attribute is found
        // under its full spelling, without a namespace.
        if (const auto value = attributes.Value("p:v", {""}))
            trace.append(" p:v=").append(*value);
        trace += '>';
    }
    void EndElement() override { trace += "</>"; }
    void Text(std::string_view text) override { trace.append("[").append(text).append("]"); }
};

TEST(ParseXmlContent, MeetsTheElementsAndTextsOfTheTree)
{
    ContentTrace content;
    ParseXmlContent("<?xml version='1.0'?><!-- c --><r xmlns='urn:r' xmlns:a='urn:a'>"
                    "<a:e v='x&amp;y&#38;z&lt;'> t&#13;&gt;<![CDATA[<c>]]><?pi x?></a:e>"
                    "<q:e p:v='1'/><f xmlns='' a:v='2'/></r>",
                    content);
    // The five pieces of text in the e element (plain characters, two references, a CDATA section,
    // and the instruction that falls out) arrive as one Text call. The empty default namespace on
    // f takes it out of urn:r, so it shows no braces.
    EXPECT_EQ(content.trace, "<r{urn:r}><e{urn:a} v=x&y&z<>[ t\r><c>]</><q:e p:v=1></>"
                             "<f v=2></></>");

    // Any declared encoding is read, UTF-8 in place.
    for (const auto &[document, trace] :
         std::initializer_list<std::pair<const char *, const char *>>{
             {"<?xml version='1.0' encoding='ISO-8859-2'?><r>\xF5</r><!-- -->", "<r>[\xC5\x91]</>"},
             {"<?xml version=\"1.0\" encoding = \"utf-8\"?>\n<r>\xC5\x91</r>", "<r>[\xC5\x91]</>"},
             {"<?xml version='1.0'?><r a='1'>x</r>", "<r>[x]</>"},
         }) {
        ContentTrace read;
        ParseXmlContent(document, read);
        EXPECT_EQ(read.trace, trace) << document;
    }
}

// The streaming parse must report the same message as the tree parse, line and quoted text
// included, so a caller may switch between them without a change in what is reported.
TEST(ParseXmlContent, FailsAsParseXmlFails)
{
    // Four characters of markup around 70 times 1024 of text make 71684 bytes, which puts this
    // document above 64 KiB, while the others are a few dozen bytes long.
    const std::string big = "<r>" + std::string(70 * 1024, 'x') + "<";
    const std::string documents[] = {
        "",
        "<r>",
        "<r></s>",
        "<r a='1' a='2'/>",
        "<r>&nope;</r>",
        "<!DOCTYPE r [<!ENTITY e 'x'>]><r>&e;</r>",
        // libxml2 reports an xml:id that is no name as it builds the tree;
        // it is the first error of the document all the same.
        "<r xml:id='1 2'>\n<",
        "<r>\n<a xml:id=''/>&nope;</r>",
        big,
        // Read in place, and padded for a declared encoding: the end of the
        // document is where the reading differs.
        "<r/><!-- x",
        "<?xml version='1.0' encoding='ISO-8859-2'?><r/><!-- x",
        "<?xml version='1.0' encoding='ISO-8859-2'?><r><![CDATA[x",
        "<?xml version='1.0' encoding='UTF-16'?><r/>",
        "<r>\xF5</r>",
    };
    for (const auto &document : documents) {
        // The marker stands for a parse that did not fail. Comparing it like a message catches the
        // case where only one of the two parses fails.
        std::string expected = "(no error)";
        try {
            ParseXml(document);
        } catch (const Error &error) {
            expected = error.what();
        }
        ContentTrace content;
        std::string failure = "(no error)";
        try {
            ParseXmlContent(document, content);
        } catch (const Error &error) {
            failure = error.what();
        }
        EXPECT_EQ(failure, expected) << document.substr(0, 60);
        // Equal results are not enough, as both could be the marker. This makes sure that every
        // document in the list really is refused.
        EXPECT_NE(failure, "(no error)") << document.substr(0, 60);
    }

    // What the handler throws comes out, and the thread's next parse is whole.
    ContentTrace throwing;
    // The exception leaves from inside a parser callback, with the root just opened. The next
    // parse on this thread must not see that half-read state.
    throwing.onStart = [] { throw std::runtime_error("handler"); };
    EXPECT_THROW(ParseXmlContent("<r><a/></r>", throwing), std::runtime_error);
    ContentTrace next;
    ParseXmlContent("<r><a/></r>", next);
    EXPECT_EQ(next.trace, "<r><a></></>");
}

// A small UTF-8 document is read in place; its tree is the one libxml2 builds
// from an input of its own, to the declaration's encoding and version.
TEST(ParseXml, ATreeReadInPlaceIsTheTreeOfAnInputOfItsOwn)
{
    // Turns a tree into one comparable string. The buffer is allocated by libxml2 and must be
    // released with xmlFree, after its bytes have been copied.
    const auto dumped = [](xmlDoc *document) {
        xmlChar *text = nullptr;
        int size = 0;
        xmlDocDumpMemory(document, &text, &size);
        std::string dump(FromXml(text), static_cast<std::size_t>(size));
        xmlFree(text);
        const auto named = [](const xmlChar *name) {
            return name ? std::string(FromXml(name)) : std::string("(none)");
        };
        // The dump alone is too little: it writes a declaration for every document, so a missing
        // declaration and one without a standalone attribute would look alike. The fields of the
        // document tell them apart.
        return dump + "|" + named(document->encoding) + "|" + named(document->version) + "|" +
               std::to_string(document->standalone);
    };
    const std::string documents[] = {
        "<r/>",
        "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\r\n<r>\xC5\x91\r\n</r>\n\n",
        "<?xml version=\"1.0\" encoding=\"utf8\"?><!-- a --><?pi x?><r xmlns='urn:r' "
        "xmlns:a='urn:a' a:v='x&amp;y&#38;&lt;'> t&#13;&gt;<![CDATA[<c>]]><a:e>  </a:e>"
        "<q:e/><f xmlns=''>\xE2\x82\xAC</f></r><!-- z -->",
        "<?xml version='1.0'?><SOAP-ENV:Envelope xmlns:SOAP-ENV='urn:e'><SOAP-ENV:Body>"
        "<x xml:space='preserve'>  <y>1</y>  </x></SOAP-ENV:Body></SOAP-ENV:Envelope>",
        // ISO-8859-2, made UTF-8 on the way: every byte of the upper half, a
        // character reference past the code page, the name's spelling kept.
        "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\r\n<answer>\r\n"
        "  <m a='\xF5\xFB'>\xE1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p &#x20AC;</m>\r\n"
        "  <all>" +
            [] {
                // Builds the 128 bytes from 80 to FF. The counter is an int because a byte-sized
                // one could never pass FF and the loop would not end.
                std::string upper;
                for (int byte = 0x80; byte <= 0xFF; ++byte)
                    upper += static_cast<char>(byte);
                return upper;
            }() +
            "</all>\r\n</answer>\r\n",
        "<?xml version='1.0' encoding='iso-8859-2' standalone='no'?><r>\xA9</r>",
        // No declaration: an instruction whose target only begins with "xml".
        "<?xmlnote encoding='ISO-8859-2'?><r>x</r>",
    };
    // The constants are converted to int because the list must have a single element type, and a
    // plain 0 beside enumerators would not compile.
    for (const int options : {0, int{XML_PARSE_COMPACT}, int{XML_PARSE_NOBLANKS}}) {
        for (const auto &document : documents) {
            // The reference gets the same options as ParseXml, plus the flags that forbid network
            // access and silence libxml2's own reports.
            const XmlDocPtr own(xmlReadMemory(document.data(), static_cast<int>(document.size()),
                                              nullptr, nullptr,
                                              XML_PARSE_NONET | XML_PARSE_NOERROR |
                                                  XML_PARSE_NOWARNING | options));
            // A hard stop: without a reference tree there is nothing to compare, and the dump
            // would be made from null.
            ASSERT_TRUE(own) << document;
            EXPECT_EQ(dumped(ParseXml(document, options).get()), dumped(own.get()))
                << options << ": " << document;
        }
    }
}

// However a document begins, its encoding is found and its text read.
TEST(ParseXml, EveryEncodingOfTheSameDocument)
{
    // Widens each character to two bytes by adding a zero after it or before it. This is UTF-16
    // only for ASCII input, which is all the test passes in.
    const auto utf16 = [](std::string_view ascii, bool littleEndian) {
        std::string bytes;
        for (const char c : ascii)
            bytes += littleEndian ? std::string{c, '\0'} : std::string{'\0', c};
        return bytes;
    };
    const std::string body = "<r><t>x</t></r>";
    // The UTF-16 cases use the text with a declaration: where no byte order mark leads, the
    // opening of the declaration in its two-byte form is what gives the encoding away.
    const std::string declared = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body;
    struct Case {
        const char *what;
        std::string bytes;
    };
    // The blank line comes before a document without an XML declaration. With one it would be an
    // error, since a declaration has to be the very first thing.
    const Case cases[] = {
        {"UTF-8", body},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + body},
        {"a blank line first", "\r\n" + body},
        {"UTF-16LE", utf16(declared, true)},
        {"UTF-16LE with a byte order mark", "\xFF\xFE" + utf16(declared, true)},
        {"UTF-16BE", utf16(declared, false)},
    };
    for (const auto &c : cases) {
        try {
            const XmlDocPtr document = ParseXml(c.bytes);
            // The root has no text of its own. NodeText gathers it from the element inside, so x
            // proves that the whole tree was read.
            EXPECT_EQ(NodeText(xmlDocGetRootElement(document.get())), "x") << c.what;
        } catch (const Error &error) {
            ADD_FAILURE() << c.what << ": " << error.what();
        }
    }
}

// libxml2 reads and writes ISO-8859-2 by a table of ours: every character of
// the code page goes both ways as iconv takes it, and one it lacks is written
// as a character reference, in a document big enough to be written in pieces.
TEST(ParseXml, Latin2AsIconvReadsIt)
{
    std::string upper;
    for (int byte = 0x80; byte <= 0xFF; ++byte)
        upper += static_cast<char>(byte);
    // The expected letters come from the project's own conversion, so the parser's table is
    // compared with a second source and not with itself.
    const std::string letters = Iso8859_2ToUtf8(upper);
    const XmlDocPtr document =
        ParseXml("<?xml version='1.0' encoding='iso-8859-2'?><r><t>" + upper + "</t><big>" +
                 std::string(70000, 'x') + "</big></r>");
    const xmlNode *root = xmlDocGetRootElement(document.get());
    EXPECT_EQ(NodeText(ChildElement(root, "t")), letters);

    // The letters stand both before and after 9000 filler characters, so a character lost or split
    // where one piece of output meets the next would show. The euro sign covers the character the
    // code page lacks.
    XmlDocPtr written = ParseXml("<r><t>" + letters + " \xE2\x82\xAC " + std::string(9000, 'y') +
                                 letters + "</t></r>");
    const std::string bytes = SerialiseXml(written.get(), "ISO-8859-2", false);
    // The letters must come back as the same 128 bytes, and the euro sign as the decimal reference
    // 8364.
    const std::string expected =
        "<t>" + upper + " &#8364; " + std::string(9000, 'y') + upper + "</t>";
    EXPECT_NE(bytes.find(expected), std::string::npos) << bytes.substr(0, 200);
}

// Every attribute, its namespace and whether its prefix is declared.
class FullTrace final : public XmlContentHandler {
  public:
    std::string trace;

  private:
    void StartElement(std::string_view name, std::string_view ns,
                      const XmlAttributes &attributes) override
    {
        trace.append("<").append(name).append("{").append(ns).append("}");
        // Writes the local name, the namespace in braces and the value of each attribute in the
        // order the parser gives them. A question mark after the brace marks an undeclared prefix,
        // which an empty namespace alone would not tell from an unqualified name.
        for (int i = 0; i < attributes.Count(); ++i)
            trace.append(" ")
                .append(attributes.LocalName(i))
                .append("{")
                .append(attributes.Namespace(i))
                .append(attributes.Undeclared(i) ? "}?=" : "}=")
                .append(attributes.Value(i));
        trace += '>';
    }
    void EndElement() override { trace += "</>"; }
    void Text(std::string_view text) override { trace.append("[").append(text).append("]"); }
};

// The plain reader takes a SOAP envelope, and hands over just what libxml2
// does; a document it cannot read as libxml2 would goes to libxml2 whole.
TEST(SimpleXmlReader, ReadsWhatLibxml2ReadsOrNothing)
{
    // 129 nested elements are one more than the plain reader takes. The text is 903 characters
    // long, so cutting 3 at the front and 4 at the end leaves 896, a document of 128 levels, which
    // is the deepest one accepted.
    const std::string deep = [] {
        std::string nested;
        for (int i = 0; i < 129; ++i)
            nested += "<d>";
        for (int i = 0; i < 129; ++i)
            nested += "</d>";
        return nested;
    }();
    struct Case {
        std::string document;
        bool taken;
    };
    // Many refused documents are close neighbours of accepted ones: the closing brackets of a
    // CDATA section with an escaped or a bare greater-than sign, or a lower-case or upper-case x
    // in a hexadecimal reference. When the reader learns a new form, its case moves to the
    // accepted part.
    const Case cases[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<soapenv:Envelope "
         "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body>"
         "<ns1:r xmlns:ns1=\"urn:a\" soapenv:encodingStyle=\"e\"><s xsi:type=\"xsd:string\">"
         "a &lt;&gt;&amp;&quot;&apos; &#13;&#x41;&#x1F600;</s><t/>\n</ns1:r></soapenv:Body>"
         "</soapenv:Envelope>\r\n",
         true},
        {"<?xml version='1.0' encoding='iso-8859-2' standalone='yes' ?><r/>", true},
        {"<?xml version=\"1.0\"?><a xmlns=\"urn:a\"><b xmlns=\"urn:b\" x='\">'/><c/></a >", true},
        {"<a xmlns:p='urn:p'><p:b p:x='1' x='2'><p:c xmlns:p='urn:q' p:y=\"'\"/></p:b></a>", true},
        {"<r>]] ]&gt; x]</r>", true},
        {deep.substr(3, deep.size() - 7), true},
        // libxml2 reads each of these, or refuses it, in a way of its own.
        {deep, false},
        {"<?xml version='1.1'?><r/>", false},
        {"<?xml version='1.0' encoding='UTF-16'?><r/>", false},
        {" <?xml version='1.0'?><r/>", false},
        {"<?xml-stylesheet href='s'?><r/>", false},
        {"<!-- c --><r/>", false},
        {"<r/><!-- c -->", false},
        {"<r><![CDATA[x]]></r>", false},
        {"<r><?pi x?></r>", false},
        {"<!DOCTYPE r><r/>", false},
        {"<r>a\r\nb</r>", false},
        {"<r>a]]>b</r>", false},
        {"<r>\xC3\xA1</r>", false},
        {"<r>a\x01</r>", false},
        {"<r>&nbsp;</r>", false},
        {"<r>&#xD800;</r>", false},
        {"<r>&#0;</r>", false},
        {"<r>&#X41;</r>", false},
        {"<r>&#x110000;</r>", false},
        {"<r a='x&amp;y'/>", false},
        {"<r a='x\ty'/>", false},
        {"<r a='x\ny'/>", false},
        {"<r a='1' a='2'/>", false},
        {"<r a='1'b='2'/>", false},
        {"<r xmlns:a='u' xmlns:b='u' a:x='1' b:x='2'/>", false},
        {"<r xmlns:a='u' xmlns:a='v'/>", false},
        {"<q:r/>", false},
        {"<r q:a='1'/>", false},
        {"<r xmlns='urn:a'><s xmlns=''/></r>", false},
        {"<r xmlns:p=''/>", false},
        {"<r xmlns:p='http://www.w3.org/XML/1998/namespace'/>", false},
        {"<r xml:lang='hu'/>", false},
        {"<xmlr/>", false},
        {"<a:b:c xmlns:a='u'/>", false},
        {"<1r/>", false},
        {"<r></s>", false},
        {"<a xmlns:p='u' xmlns:q='u'><p:b></q:b></a>", false},
        {"<r>", false},
        {"<r/><s/>", false},
        {"<r/>x", false},
        {"", false},
    };
    for (const Case &c : cases) {
        FullTrace simple;
        const bool taken = ReadSimpleXmlContent(c.document, simple);
        EXPECT_EQ(taken, c.taken) << c.document.substr(0, 80);
        // A refused document must not have reached the handler at all, not even its first element.
        // Otherwise handing it on to libxml2 afterwards would report the beginning twice.
        if (!taken) {
            EXPECT_EQ(simple.trace, "") << c.document.substr(0, 80);
            continue;
        }
        FullTrace reference;
        // Calls the libxml2 route by name, because the comparison would prove nothing if the
        // reference came from the plain reader too.
        ParseXmlContentByLibxml2(c.document, reference);
        EXPECT_EQ(simple.trace, reference.trace) << c.document.substr(0, 80);
    }
}

// The answer's own writer must give libxml2's bytes for every document it
// takes, and take none that it would write differently.
TEST(SimpleXmlWriter, WritesWhatLibxml2WritesOrNothing)
{
    // Builds 33 elements, d0 to d32, inside the root, which goes past the depth where the
    // indentation stops growing. The second loop closes them in reverse order.
    std::string deep = "<r>";
    for (int i = 0; i < 33; ++i)
        deep += "<d" + std::to_string(i) + ">";
    deep += "x";
    for (int i = 32; i >= 0; --i)
        deep += "</d" + std::to_string(i) + ">";
    deep += "</r>";
    struct Case {
        std::string bytes;
        bool simple;
    };
    // The accepted documents hold elements with either text or child elements, whatever their
    // encoding or version. Attributes, namespaces, mixed content, CDATA sections, comments and
    // instructions each make the writer decline.
    const Case cases[] = {
        {"<r><messagelist><m>OK</m><m/></messagelist><resultset><record><a>1</a><b/></record>"
         "<record><a>2</a></record></resultset></r>",
         true},
        {"<r><t>a &lt; b &gt; c &amp; d \"q\" 'a' x&#13;y\r\nz&#10;w\tt ]]&gt;</t></r>", true},
        {"<r><t>Árvíztűrő € Ω 日本 😀</t></r>", true},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-2\" standalone=\"yes\"?>"
         "<r><t>\xE1\xF5</t></r>",
         true},
        {"<?xml version=\"1.1\" standalone=\"no\"?><r/>", true},
        {"<r>\n  <t>   </t>\n  <u>\n</u>\n</r>", true},
        {deep, true}, // libxml2 stops indenting at thirty levels
        {"<r a=\"1\"><t>x</t></r>", false},
        {"<a:r xmlns:a=\"urn:a\"><t/></a:r>", false},
        {"<r xmlns=\"urn:a\"><t/></r>", false},
        {"<r>text<t/>more</r>", false},
        {"<r><t><![CDATA[x]]></t></r>", false},
        {"<r><!--c--><t/></r>", false},
        {"<?pi x?><r/>", false},
        {"<r/><!--after-->", false},
    };
    for (const auto &c : cases) {
        // Blank nodes are dropped while parsing, so a document that was already indented reaches
        // the writer without whitespace between its elements, which would otherwise be mixed
        // content.
        const XmlDocPtr document = ParseXml(c.bytes, XML_PARSE_NOBLANKS | XML_PARSE_COMPACT);
        std::string written;
        // The writer reports through two callbacks: the first takes finished lines, the second
        // tells the receiver to drop what it has so far. A receiver that ignored the second could
        // keep the start of a document the writer then gave up.
        const bool simple = WriteSimpleXml(
            document.get(),
            [&written](std::string_view lines) {
                // A chunk may hold several lines but must end with a whole one, so a receiver can
                // handle each chunk without joining it to the next.
                EXPECT_TRUE(lines.ends_with("\r\n")) << "a line split";
                written.append(lines);
            },
            [&written] { written.clear(); });
        EXPECT_EQ(simple, c.simple) << c.bytes;
        // Declining must leave nothing behind, whether the writer stopped before its first chunk
        // or after some had been delivered.
        EXPECT_EQ(written, simple ? SerialiseXml(document.get(), "UTF-8", true) : "") << c.bytes;
    }
}

TEST(XmlNodes, AttributeByLocalNameInTheNamespacesAsked)
{
    // Three attributes share the local name nil and differ only in namespace, so a lookup that
    // ignored the namespace would always give the first.
    const XmlDocPtr document =
        ParseXml("<e xmlns:a='urn:a' xmlns:b='urn:b' nil='plain' a:nil='in a'"
                 " b:nil='in b' b:type='t' text='x&amp;&#13;y'/>");
    const xmlNode *element = xmlDocGetRootElement(document.get());
    struct Case {
        const char *name;
        // The lists stay valid for as long as the array of cases because Case is an aggregate.
        // With a constructor, the arrays behind them would be gone before the loop runs.
        std::initializer_list<std::string_view> namespaces;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"nil", {NoNamespace}, "plain"},
        {"nil", {"urn:b"}, "in b"},
        {"nil", {"urn:b", "urn:a"}, "in a"}, // the document's order, not the list's
        {"nil", {"urn:c"}, std::nullopt},
        {"type", {NoNamespace}, std::nullopt}, // a qualified one is not an unqualified one
        {"type", {NoNamespace, "urn:b"}, "t"},
        {"NIL", {NoNamespace}, std::nullopt},
        {"text", {NoNamespace}, "x&\ry"},
    };
    // An absent attribute gives nullopt, not an empty string, and the comparison keeps the two
    // apart.
    for (const auto &c : cases)
        EXPECT_EQ(AttributeValue(element, c.name, c.namespaces), c.value) << c.name;
}

TEST(XmlNodes, EscapingForContentAttributesAndMarkup)
{
    using Append = void (*)(std::string &, std::string_view);
    struct Case {
        Append append;
        const char *text;
        const char *escaped;
    };
    // The three differ in few characters. Content escapes the greater-than sign and CR but no
    // quotes, an attribute escapes the double quote but neither of those two, and markup escapes
    // both kinds of quotes and leaves CR. CR matters in content because a parser turns a bare CR
    // LF into LF.
    const Case cases[] = {
        {AppendEscapedText, "a&b<c>d\"e'f\r\ng", "a&amp;b&lt;c&gt;d\"e'f&#13;\ng"},
        {AppendEscapedAttribute, "a&b<c>d\"e'f\r\ng", "a&amp;b&lt;c>d&quot;e'f\r\ng"},
        {AppendEscapedMarkup, "a&b<c>d\"e'f\r\ng", "a&amp;b&lt;c&gt;d&quot;e&#39;f\r\ng"},
        {AppendEscapedText, "&&\r", "&amp;&amp;&#13;"},
        {AppendEscapedMarkup, "plain", "plain"},
        {AppendEscapedAttribute, "", ""},
    };
    for (const auto &c : cases) {
        // The output starts with a less-than sign that must survive: the functions append to what
        // is there and do not escape it again.
        std::string out = "<";
        c.append(out, c.text);
        EXPECT_EQ(out, std::string("<") + c.escaped) << c.text;
    }
}

TEST(FormattedXml, IndentedWithItsDeclarationWhatIsNotADocumentStaysAsItIs)
{
    struct Case {
        std::string bytes;
        std::optional<std::string> formatted;
    };
    // Text that starts with a declaration but is not well formed, here with an unclosed c, remains
    // an escaped value. A whole input that cannot be parsed gives nullopt, so the caller can show
    // the original bytes.
    const Case cases[] = {
        {"<a><b x=\"1\">t</b><c/></a>", "<a>\n  <b x=\"1\">t</b>\n  <c/>\n</a>\n"},
        // The declaration as it stood; the text in UTF-8, CR LF gone.
        {"<?xml version='1.0' encoding='ISO-8859-2'?>\r\n<a>\r\n<b>\xF5</b></a>\r\n",
         "<?xml version='1.0' encoding='ISO-8859-2'?>\n<a>\n  <b>\xC5\x91</b>\n</a>\n"},
        // Markup held as text is a value unless it is a declared document.
        {"<a><b>&lt;c&gt;d&lt;/c&gt;</b></a>", "<a>\n  <b>&lt;c&gt;d&lt;/c&gt;</b>\n</a>\n"},
        {"<a><b>&lt;?xml version=\"1.0\"?&gt;&lt;c&gt;</b></a>",
         "<a>\n  <b>&lt;?xml version=\"1.0\"?&gt;&lt;c&gt;</b>\n</a>\n"},
        {"Internal Server Error", std::nullopt},
        {"", std::nullopt},
        {"<a><b></a>", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormattedXml(c.bytes), c.formatted) << c.bytes;
}

// The start document travels inside the request as escaped text in the second argument. The
// formatted view must show it as nested elements, not as a block of escaped characters.
TEST(FormattedXml, TheStartDocumentOfARequestIsDecodedInPlace)
{
    TInputXml document("KOSARIXTRANZAZONGENERALAS");
    document.AddVariable("isPOSID", "#02299991");
    // The value holds what could get lost on the way through two layers of escaping: accented
    // letters, markup characters, quotes and a CR LF.
    document.AddVariable("isShopComment", "\xC3\x81rv\xC3\xADzt\xC5\xB1r\xC5\x91 <&> \"x\"\r\nsor");
    const std::string request =
        StartWorkflowSynchRequest(document.TemplateName(), document.Utf8Text());
    const auto formatted = FormattedXml(request);
    // The checks below read through the optional, so the test has to end here when it is empty.
    ASSERT_TRUE(formatted);
    EXPECT_EQ(formatted->rfind("<?xml version=\"1.0\"?>\n<SOAP-ENV:Envelope ", 0), 0u)
        << *formatted;
    // The inner document starts directly under arg1, without its own declaration, and is indented
    // from that depth. The CR appears as the reference 13 followed by a real line break, while the
    // markup characters are escaped once, not twice.
    EXPECT_NE(
        formatted->find("      <arg0 xsi:type=\"xsd:string\">KOSARIXTRANZAZONGENERALAS</arg0>\n"
                        "      <arg1 xsi:type=\"xsd:string\">\n"
                        "        <StartWorkflow>\n"
                        "          <TemplateName>KOSARIXTRANZAZONGENERALAS</TemplateName>\n"
                        "          <Variables>\n"
                        "            <isPOSID>#02299991</isPOSID>\n"
                        "            <isShopComment>\xC3\x81rv\xC3\xADzt\xC5\xB1r\xC5\x91 "
                        "&lt;&amp;&gt; \"x\"&#13;\nsor</isShopComment>\n"
                        "          </Variables>\n"
                        "        </StartWorkflow>\n"
                        "      </arg1>\n"),
        std::string::npos)
        << *formatted;
}

} // namespace
} // namespace zkt
