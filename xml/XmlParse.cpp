#include "xml/XmlParse.h"

#include "core/Error.h"
#include "core/HugePageHeap.h"
#include "core/Text.h"
#include "xml/Latin2Encoding.h"
#include "xml/SimpleXmlReader.h"

#include <libxml/SAX2.h>
#include <libxml/dict.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace zkt {

namespace {

struct ParserContextFree {
    void operator()(xmlParserCtxt *context) const { xmlFreeParserCtxt(context); }
};
using ParserContextPtr = std::unique_ptr<xmlParserCtxt, ParserContextFree>;

// A kept context's dictionary holds every name and short text it has met, and
// a peer chooses those: past these bounds the next parse gets a fresh context
// (the documents made with the old one keep its dictionary alive).
constexpr int KeptDictionaryNames = 4096;
constexpr std::size_t KeptDictionaryBytes = 256 * 1024;

// The contexts a thread keeps between parses, one for each set of options:
// libxml2 adds options to a context but never takes one away, and making a
// context (its dictionary, its stacks, its SAX table) costs a small
// document's parse. Only a context whose parse went well is kept: one that
// stopped half-way may still hold the namespaces of elements it left open.
class ParserContexts {
  public:
    // callbacks: what a fresh context's SAX table is set to; null keeps
    // libxml2's, which build a tree.
    explicit ParserContexts(void (*callbacks)(xmlSAXHandler &) = nullptr) : FCallbacks(callbacks) {}

    ParserContextPtr Take(int options)
    {
        for (auto &kept : FKept)
            if (kept.options == options && kept.context)
                return std::move(kept.context);
        ParserContextPtr fresh(xmlNewParserCtxt());
        if (!fresh)
            throw std::bad_alloc();
        if (FCallbacks)
            FCallbacks(*fresh->sax);
        return fresh;
    }

    void Give(int options, ParserContextPtr context)
    {
        if (xmlDictSize(context->dict) > KeptDictionaryNames ||
            xmlDictGetUsage(context->dict) > KeptDictionaryBytes)
            return;
        for (auto &kept : FKept)
            if (kept.options == options) {
                kept.context = std::move(context);
                return;
            }
        FKept.push_back({options, std::move(context)});
    }

  private:
    struct Kept {
        int options;
        ParserContextPtr context;
    };
    void (*FCallbacks)(xmlSAXHandler &);
    std::vector<Kept> FKept;
};

// The largest document parsed from a copy of its bytes.
constexpr std::size_t WholeReadLimit = 64 * 1024;

// About what a big document's tree takes for each of its bytes.
constexpr std::size_t TreeBytesPerByte = 8;

constexpr const char *DocumentTypeRefused =
    "The XML document holds a document type declaration, which is not accepted";

struct FirstError {
    bool seen = false;
    std::string message;
    int line = 0;
};

// What the callbacks of one parse share, through the context's _private.
struct ParseState {
    FirstError first;
    XmlContentHandler *content = nullptr; // null: libxml2 builds a tree
    std::string name;                     // an element's "prefix:name"
    std::string text;                     // text met since the last element's start or end
    std::exception_ptr failure;           // what the content handler threw
};

ParseState &StateOf(void *userData)
{
    return *static_cast<ParseState *>(static_cast<xmlParserCtxt *>(userData)->_private);
}

void NoteFirstError(FirstError &first, std::string message, int line)
{
    if (first.seen)
        return;
    first.seen = true;
    first.message = std::move(message);
    while (!first.message.empty() && (first.message.back() == '\n' || first.message.back() == ' '))
        first.message.pop_back();
    first.line = line;
}

// libxml2 keeps only the last error; the first one says what went wrong.
void KeepFirstError(void *userData, xmlError *error)
{
    if (error && error->level >= XML_ERR_ERROR)
        NoteFirstError(StateOf(userData).first, error->message ? error->message : "", error->line);
}

// No message of either service carries a document type declaration, and its
// entities are what makes a small document expand without bound: the parse
// stops at the declaration, before any entity in it is read.
void RefuseDocumentType(void *userData, const xmlChar *, const xmlChar *, const xmlChar *)
{
    auto *context = static_cast<xmlParserCtxt *>(userData);
    FirstError &first = StateOf(userData).first;
    first.seen = true;
    first.message = DocumentTypeRefused;
    first.line = xmlSAX2GetLineNumber(context);
    xmlStopParser(context);
}

// An attribute value as the parser hands it over keeps a "&" as "&#38;"
// (libxml2 resolves it when it builds the attribute's text).
std::string AttributeText(const xmlChar *value, const xmlChar *end)
{
    constexpr std::string_view Ampersand = "&#38;";
    std::string_view rest(FromXml(value), static_cast<std::size_t>(end - value));
    std::string text;
    for (auto at = rest.find(Ampersand); at != std::string_view::npos; at = rest.find(Ampersand)) {
        text.append(rest.substr(0, at)) += '&';
        rest.remove_prefix(at + Ampersand.size());
    }
    return text.append(rest);
}

// Runs a step of the content handler; what it throws stops the parser and is
// kept, since it must not cross libxml2.
template <class Step>
void Handing(void *userData, Step step)
{
    ParseState &state = StateOf(userData);
    if (state.failure)
        return;
    try {
        step(*state.content, state);
    } catch (...) {
        state.failure = std::current_exception();
        xmlStopParser(static_cast<xmlParserCtxt *>(userData));
    }
}

// libxml2 hands text over in pieces, an entity's or a line end's each: the
// handler gets it whole.
void HandOverText(XmlContentHandler &handler, ParseState &state)
{
    if (state.text.empty())
        return;
    handler.Text(state.text);
    state.text.clear();
}

void ContentStart(void *userData, const xmlChar *localName, const xmlChar *prefix,
                  const xmlChar *uri, int, const xmlChar **, int attributeCount, int,
                  const xmlChar **attributes)
{
    Handing(userData, [&](XmlContentHandler &handler, ParseState &state) {
        HandOverText(handler, state);
        // The error libxml2 reports as it builds an xml:id attribute, so that
        // the first error is the same with or without a tree.
        for (int i = 0; i < attributeCount; ++i) {
            const xmlChar **attribute = attributes + 5 * i;
            if (!attribute[1] || FromXml(attribute[1]) != std::string_view("xml") ||
                FromXml(attribute[0]) != std::string_view("id"))
                continue;
            const std::string value = AttributeText(attribute[3], attribute[4]);
            if (xmlValidateNCName(ToXml(value.c_str()), 1) != 0)
                NoteFirstError(state.first,
                               "xml:id : attribute value " + value + " is not an NCName",
                               static_cast<xmlParserCtxt *>(userData)->input->line);
        }
        const XmlAttributes list(attributes, attributeCount);
        if (prefix && !uri) {
            state.name.assign(FromXml(prefix)).append(":").append(FromXml(localName));
            handler.StartElement(state.name, {}, list);
        } else {
            handler.StartElement(FromXml(localName), uri ? FromXml(uri) : "", list);
        }
    });
}

void ContentEnd(void *userData, const xmlChar *, const xmlChar *, const xmlChar *)
{
    Handing(userData, [](XmlContentHandler &handler, ParseState &state) {
        HandOverText(handler, state);
        handler.EndElement();
    });
}

void ContentText(void *userData, const xmlChar *text, int length)
{
    StateOf(userData).text.append(FromXml(text), static_cast<std::size_t>(length));
}

// No tree: the elements and their text go to the content handler. Blanks
// between elements are text like any other (the same callback for both keeps
// libxml2 from telling them apart), and no comment, processing instruction or
// document node is made.
void UseContentCallbacks(xmlSAXHandler &sax)
{
    sax = xmlSAXHandler{};
    sax.initialized = XML_SAX2_MAGIC;
    sax.getEntity = xmlSAX2GetEntity;
    sax.startElementNs = ContentStart;
    sax.endElementNs = ContentEnd;
    sax.characters = ContentText;
    sax.ignorableWhitespace = ContentText;
    sax.cdataBlock = ContentText;
}

thread_local ParserContexts KeptParsers;
thread_local ParserContexts KeptContentParsers(UseContentCallbacks);

// libxml2 asks its input for more whenever fewer than 250 bytes are left
// ahead of it, and a memory input answers each time through a chain of calls
// that finds nothing: most of a small document is within its last 250 bytes.
// Blanks after the root element are no part of the document, and spare it
// those calls. Only a document that begins in ASCII takes them: a UTF-16 or
// UCS-4 one (a zero byte beside its first "<") would be spoilt.
//
// A parse without a tree pads with a comment instead, which libxml2 passes
// over faster than blanks and which no content handler is shown. Only a whole document takes a
// comment after it, so one that fails so fails with blanks too, and is parsed again that way for
// libxml2's very words.
constexpr std::size_t BlankPadding = 256;

std::string_view Padded(std::string_view bytes, bool comment)
{
    if (bytes.size() < 2 || (bytes[0] != '<' && bytes[0] != '\xEF') || bytes[1] == '\0')
        return bytes;
    thread_local std::string buffer;
    buffer.assign(bytes);
    if (comment)
        buffer.append("<!--").append(BlankPadding - 7, 'p').append("-->");
    else
        buffer.append(BlankPadding, ' ');
    return buffer;
}

// A small document in UTF-8 (or one whose declared encoding is ignored) is
// read in place, as libxml2 reads a string: it asks no input for more, so
// needs no padding, and copies nothing. libxml2 converts no other
// encoding read so, and tells a UTF-16 label from UTF-8 bytes only with an
// input of its own. A document in ISO-8859-2 (every workflow answer) is
// made UTF-8 by the table libxml2 would use and read so, its declaration
// ignored and its encoding's name put on the tree as libxml2 puts it. Any
// other encoding is read as ParseXml reads it.
struct InPlace {
    enum Kind { No, AsItIs, FromLatin2 } kind = No;
    std::string_view declaredEncoding; // for FromLatin2, as written
};

InPlace InPlaceReading(std::string_view bytes, int options)
{
    if (bytes.size() < 2 || bytes[0] != '<' || bytes[1] == '\0')
        return {};
    // An XML declaration, as libxml2 tells it from a processing instruction
    // whose target begins with "xml".
    const bool declared = bytes.starts_with("<?xml") && bytes.size() > 5 &&
                          std::string_view(" \t\r\n").find(bytes[5]) != std::string_view::npos;
    if ((options & XML_PARSE_IGNORE_ENC) || !declared)
        return {InPlace::AsItIs, {}};
    const std::string_view declaration = bytes.substr(0, bytes.find("?>"));
    const auto named = declaration.find("encoding");
    if (named == std::string_view::npos)
        return {InPlace::AsItIs, {}};
    if (declaration.find("encoding", named + 8) != std::string_view::npos)
        return {};
    std::string_view rest = Trim(declaration.substr(named + 8), " \t\r\n");
    if (!rest.starts_with('='))
        return {};
    rest = Trim(rest.substr(1), " \t\r\n");
    if (rest.empty() || (rest[0] != '"' && rest[0] != '\''))
        return {};
    const auto end = rest.find(rest[0], 1);
    if (end == std::string_view::npos)
        return {};
    const std::string_view name = rest.substr(1, end - 1);
    if (SameText(name, "UTF-8") || SameText(name, "UTF8"))
        return {InPlace::AsItIs, {}};
    if (SameText(name, "ISO-8859-2"))
        return {InPlace::FromLatin2, name};
    return {};
}

// Parses the document from a NUL-ended copy of its bytes (made UTF-8 when
// fromLatin2) that libxml2 reads in place, as xmlCtxtReadMemory would from an
// input of its own.
void ReadInPlace(xmlParserCtxt &parser, std::string_view bytes, int options, bool fromLatin2)
{
    // A content handler may parse another document meanwhile.
    thread_local int depth = 0;
    thread_local std::string kept;
    std::string nested;
    std::string &copy = depth == 0 ? kept : nested;
    if (fromLatin2) {
        copy.clear();
        AppendLatin2AsUtf8(copy, bytes);
    } else {
        copy.assign(bytes);
    }
    ++depth;
    struct Leave {
        ~Leave() { --depth; }
    } leave;
    xmlCtxtReset(&parser);
    xmlParserInput *input = xmlNewInputStream(&parser);
    if (!input)
        throw std::bad_alloc();
    input->base = ToXml(copy.c_str());
    input->cur = input->base;
    input->length = static_cast<int>(copy.size());
    input->end = input->base + copy.size();
    if (inputPush(&parser, input) < 0)
        throw std::bad_alloc();
    xmlCtxtUseOptions(&parser, options);
    xmlParseDocument(&parser);
}

// Hands libxml2 the next part of the bytes in memory.
int ReadAhead(void *context, char *buffer, int length)
{
    auto &unread = *static_cast<std::string_view *>(context);
    const std::size_t count = std::min(unread.size(), static_cast<std::size_t>(length));
    unread.copy(buffer, count);
    unread.remove_prefix(count);
    return static_cast<int>(count);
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

// Gathers libxml2's output into whole lines ended by CR LF (libxml2 breaks
// lines with LF only) and hands them on a buffer at a time: a line is never
// split, so neither is a character. What the receiver throws is kept until
// libxml2 is out of the way.
class LineWriter {
  public:
    explicit LineWriter(const XmlLinesSink &sink) : FSink(sink) {}

    static int Write(void *context, const char *buffer, int length)
    {
        auto &writer = *static_cast<LineWriter *>(context);
        try {
            writer.Take({buffer, static_cast<std::size_t>(length)});
        } catch (...) {
            writer.FFailure = std::current_exception();
            return -1;
        }
        return length;
    }

    // Hands on the rest, which need not end with a line break.
    void Close()
    {
        if (FFailure)
            std::rethrow_exception(FFailure);
        if (!FBuffer.empty())
            FSink(FBuffer);
        FBuffer.clear();
    }

  private:
    void Take(std::string_view rest)
    {
        std::size_t whole = 0; // the length of the whole lines in FBuffer
        for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
            FBuffer.append(rest.substr(0, end)).append("\r\n");
            whole = FBuffer.size();
            rest.remove_prefix(end + 1);
        }
        FBuffer.append(rest);
        if (whole == 0)
            return;
        FSink(std::string_view(FBuffer).substr(0, whole));
        FBuffer.erase(0, whole);
    }

    const XmlLinesSink &FSink;
    std::string FBuffer;
    std::exception_ptr FFailure;
};

// One parse with a context the thread keeps; a tree unless content is given.
// inPlaceAllowed: false to read the bytes as xmlCtxtReadMemory does, for its
// very words on a document that fails.
XmlDocPtr Parse(std::string_view bytes, int extraOptions, XmlContentHandler *content,
                bool inPlaceAllowed = true)
{
    UseLatin2Table();
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | extraOptions;
    // A big document is read through a callback: libxml2 copies a memory input
    // whole before it starts, and drops what it has read of this one. A small
    // one is read from memory, sparing the callback's many short reads.
    const bool small = bytes.size() <= WholeReadLimit;
    const InPlace inPlace = inPlaceAllowed && small ? InPlaceReading(bytes, options) : InPlace{};
    // libxml2 keeps the options a context was given, so the context goes by
    // the options it reads with.
    const int readOptions =
        inPlace.kind == InPlace::FromLatin2 ? options | XML_PARSE_IGNORE_ENC : options;
    ParserContexts &contexts = content ? KeptContentParsers : KeptParsers;
    ParserContextPtr parser = contexts.Take(readOptions);
    ParseState state;
    state.content = content;
    parser->_private = &state;
    parser->sax->serror = KeepFirstError;
    parser->sax->internalSubset = RefuseDocumentType;
    std::string_view unread = bytes;
    XmlDocPtr document;
    if (inPlace.kind != InPlace::No) {
        ReadInPlace(*parser, bytes, readOptions, inPlace.kind == InPlace::FromLatin2);
        // A tree is kept only from a whole document, as xmlCtxtReadMemory keeps it.
        document.reset(parser->myDoc);
        parser->myDoc = nullptr;
        if (!parser->wellFormed)
            document.reset();
        if (document && inPlace.kind == InPlace::FromLatin2) {
            document->parseFlags &= ~XML_PARSE_IGNORE_ENC;
            if (!document->encoding)
                document->encoding = xmlStrndup(ToXml(inPlace.declaredEncoding.data()),
                                                static_cast<int>(inPlace.declaredEncoding.size()));
        }
    } else if (small) {
        const std::string_view padded = Padded(bytes, content != nullptr);
        document.reset(xmlCtxtReadMemory(parser.get(), padded.data(),
                                         static_cast<int>(padded.size()), nullptr, nullptr,
                                         options));
    } else {
        std::optional<HugePageHeap> room;
        if (!content)
            room.emplace(bytes.size() * TreeBytesPerByte);
        document.reset(
            xmlCtxtReadIO(parser.get(), ReadAhead, nullptr, &unread, nullptr, nullptr, options));
    }
    parser->_private = nullptr;
    if (state.failure)
        std::rethrow_exception(state.failure);
    if ((document || content) && parser->wellFormed && parser->errNo != XML_ERR_USER_STOP) {
        contexts.Give(readOptions, std::move(parser));
        return document;
    }
    // The words of a parse without a tree or in place are those of a tree's
    // from an input of its own, padded with blanks, told as it builds an xml:id.
    if (inPlace.kind != InPlace::No || content)
        Parse(bytes, extraOptions, nullptr, false); // throws
    FirstError &first = state.first;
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

} // namespace

XmlDocPtr ParseXml(std::string_view bytes, int extraOptions)
{
    return Parse(bytes, extraOptions, nullptr);
}

void ParseXmlContent(std::string_view bytes, XmlContentHandler &handler, int extraOptions)
{
    // Neither option changes the content of a document the simple reader takes.
    if ((extraOptions & ~XML_PARSE_IGNORE_ENC) == 0 && ReadSimpleXmlContent(bytes, handler))
        return;
    Parse(bytes, extraOptions, &handler);
}

void ParseXmlContentByLibxml2(std::string_view bytes, XmlContentHandler &handler, int extraOptions)
{
    Parse(bytes, extraOptions, &handler);
}

std::optional<std::string>
XmlAttributes::Value(std::string_view localName,
                     std::initializer_list<std::string_view> namespaces) const
{
    for (int i = 0; i < FCount; ++i) {
        const xmlChar **attribute = FAttributes + 5 * i;
        const std::string_view name = FromXml(attribute[0]);
        const xmlChar *prefix = attribute[1];
        const xmlChar *uri = attribute[2];
        // A tree names an attribute whose prefix is not declared "prefix:name".
        const bool named = prefix && !uri
                               ? localName == std::string(FromXml(prefix)) + ":" + std::string(name)
                               : localName == name;
        if (!named || std::find(namespaces.begin(), namespaces.end(), uri ? FromXml(uri) : "") ==
                          namespaces.end())
            continue;
        return AttributeText(attribute[3], attribute[4]);
    }
    return std::nullopt;
}

std::string_view XmlAttributes::LocalName(int i) const
{
    return FromXml(FAttributes[5 * i]);
}

std::string_view XmlAttributes::Namespace(int i) const
{
    const xmlChar *uri = FAttributes[5 * i + 2];
    return uri ? FromXml(uri) : "";
}

bool XmlAttributes::Undeclared(int i) const
{
    return FAttributes[5 * i + 1] && !FAttributes[5 * i + 2];
}

std::string XmlAttributes::Value(int i) const
{
    return AttributeText(FAttributes[5 * i + 3], FAttributes[5 * i + 4]);
}

void SerialiseXmlLines(xmlDoc *document, const char *encoding, bool formatted,
                       const XmlLinesSink &sink, int extraOptions)
{
    UseLatin2Table();
    LineWriter writer(sink);
    xmlSaveCtxt *context = xmlSaveToIO(LineWriter::Write, nullptr, &writer, encoding,
                                       (formatted ? XML_SAVE_FORMAT : 0) | extraOptions);
    if (!context)
        throw Error("Cannot serialise the XML document.");
    const long written = xmlSaveDoc(context, document);
    const int flushed = xmlSaveClose(context);
    writer.Close();
    if (written < 0 || flushed < 0)
        throw Error("Cannot serialise the XML document.");
}

std::string SerialiseXml(xmlDoc *document, const char *encoding, bool formatted, int extraOptions)
{
    std::string text;
    SerialiseXmlLines(
        document, encoding, formatted, [&text](std::string_view lines) { text.append(lines); },
        extraOptions);
    return text;
}

} // namespace zkt
