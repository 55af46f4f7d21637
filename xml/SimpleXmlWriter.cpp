#include "xml/SimpleXmlWriter.h"

#include <libxml/parserInternals.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace zkt {

namespace {

// libxml2 indents two blanks a level, at most thirty levels deep.
constexpr int MaxIndentLevels = 30;
// Lines go to the receiver in pieces of about this size.
constexpr std::size_t PieceBytes = 1 << 16;

bool IsPlainText(const xmlNode *node)
{
    return node->type == XML_TEXT_NODE && node->name == xmlStringText;
}

// A simple element has no attributes or namespaces, and its children are
// either one piece of text or simple elements; text beside elements is
// formatted by other rules, and is left to libxml2.
bool HasOnlyName(const xmlNode *element)
{
    return element->type == XML_ELEMENT_NODE && !element->properties && !element->nsDef &&
           !element->ns;
}

class Writer {
  public:
    explicit Writer(const XmlLinesSink &sink) : FSink(sink) { FText.reserve(PieceBytes + 4096); }

    void Declaration(const xmlDoc *document)
    {
        FText.append("<?xml version=\"")
            .append(document->version ? FromXml(document->version) : "1.0")
            .append("\" encoding=\"UTF-8\"");
        if (document->standalone == 0)
            FText.append(" standalone=\"no\"");
        else if (document->standalone == 1)
            FText.append(" standalone=\"yes\"");
        FText.append("?>\r\n");
    }

    // Writes a simple element; false, having written part of it, for any
    // other. Checked as it is written: a separate walk over a big answer's
    // nodes costs as much as the writing.
    bool Element(const xmlNode *element, int level)
    {
        if (!HasOnlyName(element))
            return false;
        const std::string_view name = FromXml(element->name);
        const xmlNode *child = element->children;
        if (!child) {
            FText.append("<").append(name).append("/>");
            return true;
        }
        FText.append("<").append(name).append(">");
        if (IsPlainText(child) && !child->next) {
            Escaped(child->content ? FromXml(child->content) : "");
        } else {
            FText.append("\r\n");
            for (; child; child = child->next) {
                Indent(level + 1);
                if (!Element(child, level + 1))
                    return false;
                FText.append("\r\n");
                if (FText.size() >= PieceBytes)
                    Flush();
            }
            Indent(level);
        }
        FText.append("</").append(name).append(">");
        return true;
    }

    void Flush()
    {
        if (!FText.empty())
            FSink(FText);
        FText.clear();
        FFlushed = true;
    }

    bool Flushed() const { return FFlushed; }

    void Append(std::string_view text) { FText.append(text); }

  private:
    void Indent(int level) { FText.append(2 * std::min(level, MaxIndentLevels), ' '); }

    // As libxml2 escapes content: the three markup characters, and CR so that
    // it survives the line-end rules of the next reader. A line feed becomes
    // CR LF, as every line break of the text does.
    void Escaped(std::string_view text)
    {
        std::size_t start = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char *replacement = nullptr;
            switch (text[i]) {
            case '<':
                replacement = "&lt;";
                break;
            case '>':
                replacement = "&gt;";
                break;
            case '&':
                replacement = "&amp;";
                break;
            case '\r':
                replacement = "&#13;";
                break;
            case '\n':
                replacement = "\r\n";
                break;
            default:
                continue;
            }
            FText.append(text.substr(start, i - start)).append(replacement);
            start = i + 1;
        }
        FText.append(text.substr(start));
    }

    const XmlLinesSink &FSink;
    std::string FText;
    bool FFlushed = false;
};

} // namespace

bool WriteSimpleXml(const xmlDoc *document, const XmlLinesSink &sink,
                    const std::function<void()> &restart)
{
    const xmlNode *root = xmlDocGetRootElement(document);
    if (!root || document->children != root || root->next || document->intSubset ||
        document->extSubset)
        return false;
    Writer writer(sink);
    writer.Declaration(document);
    if (!writer.Element(root, 0)) {
        if (writer.Flushed())
            restart();
        return false;
    }
    writer.Append("\r\n");
    writer.Flush();
    return true;
}

} // namespace zkt
