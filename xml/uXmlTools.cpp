#include "xml/uXmlTools.h"

#include "core/CodePage.h"
#include "core/Error.h"
#include "core/Text.h"
#include "xml/SimpleXmlWriter.h"
#include "xml/XmlNodes.h"
#include "xml/XmlParse.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <iterator>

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

} // namespace

TInputXml::TInputXml(std::string_view templateName) : FTemplateName(templateName)
{
    RequireUtf8(templateName, "The template name");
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
    // than a blank or a leading digit.
    if (elementName.empty() || xmlValidateNCName(ToXml(elementName.c_str()), 0) != 0)
        throw Error("Invalid variable name " + Quoted(name) + ": not a valid XML element name.");
    RequireUtf8(value, "The value of variable " + Quoted(name));
    return AppendElement(FVariables, elementName, value);
}

xmlNode *TInputXml::FindExistingVariable(std::string_view name)
{
    return ChildElement(FVariables, name);
}

void TInputXml::SetElementText(xmlNode *element, std::string_view text)
{
    RequireUtf8(text, "The value");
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
    WriteText([&text](std::string_view lines) { text.append(lines); });
    return text;
}

void TOutputXml::WriteText(const XmlLinesSink &sink) const
{
    // An answer of records is elements and text alone, which libxml2 formats
    // at several times the cost of reading it.
    if (!WriteSimpleXml(FDocument.get(), sink))
        SerialiseXmlLines(FDocument.get(), "UTF-8", true, sink);
}

} // namespace zkt
