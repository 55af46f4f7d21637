#include "xml/uXmlTools.h"

#include "core/CodePage.h"
#include "core/Error.h"
#include "core/Text.h"
#include "xml/SimpleXmlWriter.h"
#include "xml/XmlNodes.h"
#include "xml/XmlParse.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <cstdio>
#include <iterator>
#include <optional>

namespace zkt {

namespace {

constexpr const char *DocumentEncoding = "ISO-8859-2";

std::string Quoted(std::string_view text)
{
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.append("\"").append(text).append("\"");
    return quoted;
}

void RequireUtf8(std::string_view text, std::string_view what)
{
    if (!IsValidUtf8(text))
        throw Error(std::string(what) + " is not valid UTF-8 text.");
}

// XML 1.0 carries no control character but tab, line feed and carriage
// return, and neither U+FFFE nor U+FFFF. libxml2 writes them all the same (and
// stops at a NUL), making a document that no parser reads, the bank's included.
bool IsXmlCharacter(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
}

// Whether the document's encoding has a byte for the character.
bool IsLatin2Character(char32_t c)
{
    if (c < 0x80)
        return true;
    static const std::u32string characters = [] {
        std::string bytes;
        for (int byte = 0x80; byte < 0x100; ++byte)
            bytes += static_cast<char>(byte);
        const std::string utf8 = Iso8859_2ToUtf8(bytes);
        std::u32string decoded;
        for (std::size_t i = 0; i < utf8.size();) {
            char32_t character = 0;
            i += DecodeUtf8(std::string_view(utf8).substr(i), character);
            decoded += character;
        }
        return decoded;
    }();
    return characters.find(c) != std::u32string::npos;
}

// The first character of valid UTF-8 text that holds is false for.
std::optional<char32_t> FirstCharacterNot(std::string_view text, bool (*holds)(char32_t))
{
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        i += DecodeUtf8(text.substr(i), c);
        if (!holds(c))
            return c;
    }
    return std::nullopt;
}

std::string CodePointText(char32_t c)
{
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

void RequireXmlText(std::string_view text, std::string_view what)
{
    RequireUtf8(text, what);
    if (const auto c = FirstCharacterNot(text, IsXmlCharacter))
        throw Error(std::string(what) + " holds a character that XML cannot carry (" +
                    CodePointText(*c) + ").");
}

} // namespace

TInputXml::TInputXml(std::string_view templateName) : FTemplateName(templateName)
{
    RequireXmlText(templateName, "The template name");
    FDocument = NewDocument("StartWorkflow");
    FDocument->encoding = xmlStrdup(ToXml(DocumentEncoding));
    xmlNode *root = xmlDocGetRootElement(FDocument.get());
    AppendElement(root, "TemplateName", templateName);
    FVariables = AppendElement(root, "Variables");
}

TInputXml TInputXml::CreateFromInputs(std::string_view templateName, const NameValueList &inputs,
                                      const NameValueList *map)
{
    TInputXml document(templateName);
    for (const auto &line : inputs.Lines()) {
        std::string_view name = NameValueList::NameOfLine(line);
        if (name.empty())
            continue;
        std::string mapped;
        if (map) {
            if (const auto index = map->IndexOfName(name)) {
                mapped = map->ValueFromIndex(*index);
                name = mapped;
            }
        }
        document.AddVariable(name, NameValueList::ValueOfLine(line));
    }
    return document;
}

xmlNode *TInputXml::AddVariable(std::string_view name, std::string_view value)
{
    RequireUtf8(name, "The variable name");
    const std::string elementName(name);
    // No namespaces in this document, so a prefix ("a:b") is no more a name
    // than a blank or a leading digit. libxml2 is not asked about a character
    // XML cannot carry at all: it would complain on stderr.
    if (elementName.empty() || FirstCharacterNot(name, IsXmlCharacter) ||
        xmlValidateNCName(ToXml(elementName.c_str()), 0) != 0)
        throw Error("Invalid variable name " + Quoted(name) + ": not a valid XML element name.");
    // A name, unlike a value, cannot be written as a character reference.
    if (const auto c = FirstCharacterNot(name, IsLatin2Character))
        throw Error("Invalid variable name " + Quoted(name) + ": " + CodePointText(*c) +
                    " cannot be written in the document's ISO-8859-2.");
    RequireXmlText(value, "The value of variable " + Quoted(name));
    return AppendElement(FVariables, elementName, value);
}

xmlNode *TInputXml::FindExistingVariable(std::string_view name)
{
    return ChildElement(FVariables, name);
}

void TInputXml::SetElementText(xmlNode *element, std::string_view text)
{
    RequireXmlText(text, "The value");
    SetText(element, text);
}

TInputXml::TInputXml(XmlDocPtr document, std::string templateName)
    : FDocument(std::move(document)), FTemplateName(std::move(templateName))
{
    FVariables = ChildElement(xmlDocGetRootElement(FDocument.get()), "Variables");
}

TInputXml TInputXml::Clone() const
{
    XmlDocPtr copy(xmlCopyDoc(FDocument.get(), 1));
    if (!copy)
        throw std::bad_alloc();
    return TInputXml(std::move(copy), FTemplateName);
}

std::string TInputXml::Utf8Text() const
{
    return Iso8859_2ToUtf8(Text());
}

xmlNode *TInputXml::FindVariable(std::string_view name)
{
    if (xmlNode *variable = FindExistingVariable(name))
        return variable;
    return AddVariable(name, {});
}

void TInputXml::RemoveVariable(xmlNode *variable)
{
    if (!variable || variable->parent != FVariables)
        return;
    xmlUnlinkNode(variable);
    xmlFreeNode(variable);
}

std::string TInputXml::Text() const
{
    return SerialiseXml(FDocument.get(), DocumentEncoding, true, XML_SAVE_NO_EMPTY);
}

namespace {

// The first child of the root named so (local name, in the root's namespace when
// it has one); appended empty when there is none.
xmlNode *AnswerSection(xmlNode *root, const char *name)
{
    for (xmlNode *child : ElementChildren(root))
        if (FromXml(child->name) == std::string_view(name) &&
            (!root->ns || (child->ns && xmlStrEqual(child->ns->href, root->ns->href))))
            return child;
    xmlNode *section = xmlNewDocNode(root->doc, root->ns, ToXml(name), nullptr);
    if (!section)
        throw std::bad_alloc();
    xmlAddChild(root, section);
    return section;
}

} // namespace

TOutputXml::TOutputXml(XmlDocPtr document) : FDocument(std::move(document))
{
    xmlNode *root = xmlDocGetRootElement(FDocument.get());
    if (!root)
        throw Error("The answer document has no root element.");

    const xmlNode *messages = AnswerSection(root, "messagelist");
    for (const xmlNode *child : ElementChildren(messages))
        if (IsTextElement(child) && child->children->type == XML_TEXT_NODE)
            FMessages.emplace_back(FromXml(child->children->content));

    const xmlNode *records = AnswerSection(root, "resultset");
    for (const xmlNode *child = records->children; child; child = child->next)
        FRecords.push_back(child);
}

TOutputXml TOutputXml::Create(std::string_view bytes)
{
    // Nothing changes the held document's text nodes, so short ones may live
    // inside their nodes: a query answer has a great many of them.
    return TOutputXml(ParseXml(bytes, XML_PARSE_NOBLANKS | XML_PARSE_COMPACT));
}

TOutputXml TOutputXml::CreateFromStream(std::istream &stream)
{
    stream.clear();
    stream.seekg(0);
    const std::string bytes{std::istreambuf_iterator<char>(stream),
                            std::istreambuf_iterator<char>()};
    return Create(bytes);
}

std::string TOutputXml::Text() const
{
    std::string text;
    WriteText([&text](std::string_view lines) { text.append(lines); }, [&text] { text.clear(); });
    return text;
}

void TOutputXml::WriteText(const XmlLinesSink &sink, const std::function<void()> &restart) const
{
    // An answer of records is elements and text alone, which libxml2 formats
    // at several times the cost of reading it.
    if (!WriteSimpleXml(FDocument.get(), sink, restart))
        SerialiseXmlLines(FDocument.get(), "UTF-8", true, sink);
}

} // namespace zkt
