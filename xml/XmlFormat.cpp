#include "xml/XmlFormat.h"

#include "core/Error.h"
#include "xml/XmlNodes.h"
#include "xml/XmlParse.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <new>

namespace zkt {

namespace {

constexpr std::string_view Declaration = "<?xml";

// The document's declaration as it stands at the start of its bytes; empty when none.
std::string_view LeadingDeclaration(std::string_view text)
{
    if (!text.starts_with(Declaration))
        return {};
    const auto end = text.find("?>");
    return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 2);
}

std::string_view WithoutLeadingBlanks(std::string_view text)
{
    const auto start = text.find_first_not_of(" \t\r\n");
    return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

// The document a text holds, when the text is one; nullptr otherwise.
XmlDocPtr EmbeddedDocument(std::string_view text)
{
    text = WithoutLeadingBlanks(text);
    const std::string_view declaration = LeadingDeclaration(text);
    if (declaration.empty())
        return nullptr;
    // The text is characters already: the encoding its declaration names
    // (ISO-8859-2 for a start document) is the one it was written in, not the
    // one it is in now.
    try {
        return ParseXml(text.substr(declaration.size()), XML_PARSE_NOBLANKS);
    } catch (const Error &) {
        return nullptr;
    }
}

// Puts every embedded document under node in the place of its text, depth first.
void DecodeEmbeddedDocuments(xmlNode *node)
{
    for (xmlNode *child : ElementChildren(node)) {
        if (IsTextElement(child) && child->children->type == XML_TEXT_NODE) {
            const XmlDocPtr embedded = EmbeddedDocument(FromXml(child->children->content));
            const xmlNode *root = embedded ? xmlDocGetRootElement(embedded.get()) : nullptr;
            if (!root)
                continue;
            xmlNode *copy = xmlDocCopyNode(const_cast<xmlNode *>(root), child->doc, 1);
            if (!copy)
                throw std::bad_alloc();
            xmlNode *text = child->children;
            xmlUnlinkNode(text);
            xmlFreeNode(text);
            xmlAddChild(child, copy);
        }
        DecodeEmbeddedDocuments(child);
    }
}

} // namespace

std::optional<std::string> FormattedXml(std::string_view bytes)
{
    XmlDocPtr document;
    try {
        document = ParseXml(bytes, XML_PARSE_NOBLANKS);
    } catch (const Error &) {
        return std::nullopt;
    }
    DecodeEmbeddedDocuments(xmlDocGetRootElement(document.get()));

    std::string text(LeadingDeclaration(WithoutLeadingBlanks(bytes)));
    if (!text.empty())
        text += '\n';
    const std::string body = SerialiseXml(document.get(), "UTF-8", true, XML_SAVE_NO_DECL);
    text.reserve(text.size() + body.size());
    std::remove_copy(body.begin(), body.end(), std::back_inserter(text), '\r');
    return text;
}

} // namespace zkt
