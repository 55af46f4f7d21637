#include "xml/XmlParse.h"

#include "core/Error.h"
#include "core/Text.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <memory>

namespace zkt {

namespace {

struct ParserContextFree {
    void operator()(xmlParserCtxt *context) const { xmlFreeParserCtxt(context); }
};

constexpr const char *DocumentTypeRefused =
    "The XML document holds a document type declaration, which is not accepted";

struct FirstError {
    bool seen = false;
    std::string message;
    int line = 0;
};

// libxml2 keeps only the last error; the first one says what went wrong.
void KeepFirstError(void *userData, xmlError *error)
{
    auto *context = static_cast<xmlParserCtxt *>(userData);
    auto *first = static_cast<FirstError *>(context->_private);
    if (first->seen || !error || error->level < XML_ERR_ERROR)
        return;
    first->seen = true;
    first->message = error->message ? error->message : "";
    while (!first->message.empty() &&
           (first->message.back() == '\n' || first->message.back() == ' '))
        first->message.pop_back();
    first->line = error->line;
}

// No message of either service carries a document type declaration, and its
// entities are what makes a small document expand without bound: the parse
// stops at the declaration, before any entity in it is read.
void RefuseDocumentType(void *userData, const xmlChar *, const xmlChar *, const xmlChar *)
{
    auto *context = static_cast<xmlParserCtxt *>(userData);
    auto *first = static_cast<FirstError *>(context->_private);
    first->seen = true;
    first->message = DocumentTypeRefused;
    first->line = xmlSAX2GetLineNumber(context);
    xmlStopParser(context);
}

std::string SourceLine(std::string_view bytes, int line)
{
    std::size_t start = 0;
    for (int current = 1; current < line && start < bytes.size(); ++current) {
        const auto end = bytes.find('\n', start);
        if (end == std::string_view::npos)
            return {};
        start = end + 1;
    }
    auto text = bytes.substr(start, bytes.find('\n', start) - start);
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    // The message goes into SOAP faults, the log and the window: a byte that
    // is no UTF-8 (an ISO-8859-2 document's letters) or a control character
    // quoted as it is would make them unreadable in turn.
    constexpr std::size_t shown = 60;
    std::string quoted;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++characters) {
        if (characters == shown)
            return quoted + "...";
        char32_t c = 0;
        const std::size_t length = DecodeUtf8(text.substr(i), c);
        if (length == 0 || (c < 0x20 && c != '\t') || (c >= 0x7F && c < 0xA0) || c == 0xFFFE ||
            c == 0xFFFF)
            quoted += "\uFFFD";
        else
            quoted += text.substr(i, length);
        i += std::max<std::size_t>(length, 1);
    }
    return quoted;
}

// libxml2 breaks lines with LF only.
int WriteWithCrLf(void *context, const char *buffer, int length)
{
    auto &out = *static_cast<std::string *>(context);
    for (int i = 0; i < length; ++i) {
        if (buffer[i] == '\n')
            out += '\r';
        out += buffer[i];
    }
    return length;
}

} // namespace

XmlDocPtr ParseXml(std::string_view bytes, int extraOptions)
{
    std::unique_ptr<xmlParserCtxt, ParserContextFree> parser(xmlNewParserCtxt());
    if (!parser)
        throw std::bad_alloc();
    FirstError first;
    parser->_private = &first;
    parser->sax->serror = KeepFirstError;
    parser->sax->internalSubset = RefuseDocumentType;
    XmlDocPtr document(xmlCtxtReadMemory(
        parser.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | extraOptions));
    if (document && parser->wellFormed && parser->errNo != XML_ERR_USER_STOP)
        return document;
    if (!first.seen) {
        const xmlError *last = &parser->lastError;
        first.message = last->message ? last->message : "Document is empty";
        while (!first.message.empty() && first.message.back() == '\n')
            first.message.pop_back();
        first.line = last->line;
    }
    std::string message = first.message;
    if (first.line > 0) {
        message += " (line " + std::to_string(first.line) + ")";
        const auto source = SourceLine(bytes, first.line);
        if (!source.empty())
            message += ": " + source;
    }
    throw Error(message);
}

std::string SerialiseXml(xmlDoc *document, const char *encoding, bool formatted, int extraOptions)
{
    std::string text;
    xmlSaveCtxt *context = xmlSaveToIO(WriteWithCrLf, nullptr, &text, encoding,
                                       (formatted ? XML_SAVE_FORMAT : 0) | extraOptions);
    if (!context)
        throw Error("Cannot serialise the XML document.");
    const long written = xmlSaveDoc(context, document);
    const int flushed = xmlSaveClose(context);
    if (written < 0 || flushed < 0)
        throw Error("Cannot serialise the XML document.");
    return text;
}

} // namespace zkt
