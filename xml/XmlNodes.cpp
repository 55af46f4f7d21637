#include "xml/XmlNodes.h"

#include <algorithm>
#include <array>
#include <new>

namespace zkt {

std::string_view NamespaceOf(const xmlNode *node)
{
    return node->ns && node->ns->href ? FromXml(node->ns->href) : std::string_view{};
}

const xmlNode *ChildElement(const xmlNode *parent, std::string_view localName)
{
    for (const xmlNode *child : ElementChildren(parent))
        if (FromXml(child->name) == localName)
            return child;
    return nullptr;
}

bool IsTextElement(const xmlNode *node)
{
    return node->type == XML_ELEMENT_NODE && node->children && node->children == node->last &&
           (node->children->type == XML_TEXT_NODE ||
            node->children->type == XML_CDATA_SECTION_NODE);
}

std::string NodeText(const xmlNode *node)
{
    // The usual field without the copy libxml2 would make.
    if (IsTextElement(node))
        return node->children->content ? FromXml(node->children->content) : "";
    const XmlCharPtr content(xmlNodeGetContent(node));
    return content ? FromXml(content.get()) : "";
}

std::optional<std::string> AttributeValue(const xmlNode *element, std::string_view localName,
                                          std::initializer_list<std::string_view> namespaces)
{
    for (const xmlAttr *attribute = element->properties; attribute; attribute = attribute->next) {
        if (FromXml(attribute->name) != localName)
            continue;
        const std::string_view uri =
            attribute->ns && attribute->ns->href ? FromXml(attribute->ns->href) : "";
        if (std::find(namespaces.begin(), namespaces.end(), uri) == namespaces.end())
            continue;
        return NodeText(reinterpret_cast<const xmlNode *>(attribute));
    }
    return std::nullopt;
}

namespace {

XmlNodePtr NewElement(xmlDoc *document, std::string_view name)
{
    XmlNodePtr element(xmlNewDocNode(document, nullptr, ToXml(std::string(name).c_str()), nullptr));
    if (!element)
        throw std::bad_alloc();
    return element;
}

} // namespace

XmlDocPtr NewDocument(std::string_view rootName)
{
    XmlDocPtr document(xmlNewDoc(ToXml("1.0")));
    if (!document)
        throw std::bad_alloc();
    xmlDocSetRootElement(document.get(), NewElement(document.get(), rootName).release());
    return document;
}

void SetText(xmlNode *element, std::string_view text)
{
    while (xmlNode *child = element->children) {
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
    // An empty value too gets content of its own, never a null pointer.
    xmlNode *content = xmlNewDocTextLen(element->doc, ToXml(text.empty() ? "" : text.data()),
                                        static_cast<int>(text.size()));
    if (!content)
        throw std::bad_alloc();
    xmlAddChild(element, content);
}

xmlNode *AppendElement(xmlNode *parent, std::string_view name, std::optional<std::string_view> text)
{
    XmlNodePtr element = NewElement(parent->doc, name);
    if (text)
        SetText(element.get(), *text);
    xmlNode *appended = element.release();
    xmlAddChild(parent, appended);
    return appended;
}

namespace {

// A character of characters is written as the reference at its position.
struct Escaping {
    const char *characters;
    std::string_view references[5];
};

// For each byte, 1 + the position of its reference; 0 for a byte written as
// it is. One look-up a byte: the base64 and the escaped start documents that
// pass here are long, and searching the character list for each byte cost
// more than writing them.
struct EscapingTable {
    std::array<unsigned char, 256> reference{};
    const std::string_view *references;
};

constexpr EscapingTable TableOf(const Escaping &escaping)
{
    EscapingTable table{.references = escaping.references};
    for (unsigned char i = 0; escaping.characters[i] != '\0'; ++i)
        table.reference[static_cast<unsigned char>(escaping.characters[i])] =
            static_cast<unsigned char>(i + 1);
    return table;
}

constexpr Escaping TextEscaping = {"&<>\r", {"&amp;", "&lt;", "&gt;", "&#13;"}};
constexpr Escaping AttributeEscaping = {"\"&<", {"&quot;", "&amp;", "&lt;"}};
constexpr Escaping MarkupEscaping = {"&<>\"'", {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"}};
constexpr EscapingTable TextTable = TableOf(TextEscaping);
constexpr EscapingTable AttributeTable = TableOf(AttributeEscaping);
constexpr EscapingTable MarkupTable = TableOf(MarkupEscaping);

// Runs without a markup character go over whole: start documents travel as
// escaped text, and they are long.
void AppendEscaped(std::string &out, std::string_view text, const EscapingTable &escaping)
{
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char reference = escaping.reference[static_cast<unsigned char>(text[i])];
        if (reference == 0)
            continue;
        out.append(text.data() + run, i - run);
        out.append(escaping.references[reference - 1]);
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

} // namespace

void AppendEscapedText(std::string &out, std::string_view text)
{
    AppendEscaped(out, text, TextTable);
}

void AppendEscapedAttribute(std::string &out, std::string_view value)
{
    AppendEscaped(out, value, AttributeTable);
}

void AppendEscapedMarkup(std::string &out, std::string_view text)
{
    AppendEscaped(out, text, MarkupTable);
}

std::string HtmlEscape(std::string_view text)
{
    std::string escaped;
    AppendEscapedMarkup(escaped, text);
    return escaped;
}

} // namespace zkt
