#include "xml/SimpleXmlReader.h"

#include "core/Text.h"
#include "xml/XmlHandles.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zkt {

namespace {

// A bigger document libxml2 reads from a copy of its own anyway.
constexpr std::size_t LargestDocument = 64 * 1024;
// Well inside libxml2's own limit of 256.
constexpr std::size_t DeepestNesting = 128;

// Names libxml2 gives a meaning of its own, or refuses to bind.
constexpr std::string_view XmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view XmlnsNamespace = "http://www.w3.org/2000/xmlns/";

constexpr std::uint32_t None = UINT32_MAX;

// The bytes text and attribute values may hold as they are. Any other one is
// markup, a reference, a carriage return (libxml2 turns it into a line end), a
// byte past ASCII or one that no document holds: the plain reader stops at it.
// Names are of ASCII letters, digits, "_", "." and "-", as most are; libxml2
// reads any other.
constexpr std::uint8_t TextByte = 1;
constexpr std::uint8_t ValueByte = 2;
constexpr std::uint8_t NameStartByte = 4;
constexpr std::uint8_t NameByte = 8;
constexpr std::uint8_t BlankByte = 16;
constexpr std::array<std::uint8_t, 256> ByteClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    for (std::size_t byte = 0x20; byte < 0x80; ++byte)
        classes[byte] = TextByte | ValueByte;
    classes['\t'] = classes['\n'] = TextByte;
    classes['<'] = classes['&'] = 0;
    classes[']'] = ValueByte;                // in text, it may begin "]]>"
    classes['"'] = classes['\''] = TextByte; // in a value, one of them ends it
    for (const char blank : {' ', '\t', '\n', '\r'})
        classes[static_cast<unsigned char>(blank)] |= BlankByte;
    for (std::size_t byte = 0; byte < 26; ++byte) {
        classes['a' + byte] |= NameStartByte | NameByte;
        classes['A' + byte] |= NameStartByte | NameByte;
    }
    classes['_'] |= NameStartByte | NameByte;
    for (std::size_t byte = '0'; byte <= '9'; ++byte)
        classes[byte] |= NameByte;
    classes['.'] |= NameByte;
    classes['-'] |= NameByte;
    return classes;
}();

bool Is(std::uint8_t byteClass, char c)
{
    return (ByteClasses[static_cast<unsigned char>(c)] & byteClass) != 0;
}

bool IsXmlCharacter(std::uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool StartsWithXml(std::string_view name)
{
    return name.size() >= 3 && (name[0] == 'x' || name[0] == 'X') &&
           SameText(name.substr(0, 3), "xml");
}

struct Attribute {
    std::uint32_t local;  // in the names, NUL-ended, as libxml2 hands names over
    std::uint32_t prefix; // in the names, or None
    std::uint32_t uri;    // in the names, or None
    std::string_view value;
};

struct Event {
    enum Kind : std::uint8_t { Start, End, Text } kind;
    std::string_view name; // Start: the local name
    std::string_view ns;   // Start: the namespace, empty for none
    std::uint32_t first;   // Start: the first attribute; Text: where in the texts
    std::uint32_t count;   // Start: how many attributes; Text: how long
};

struct Binding {
    std::string_view prefix; // empty: the default namespace
    std::string_view uri;
    std::uint32_t uriName; // the URI in the names, NUL-ended
};

struct OpenElement {
    std::string_view name; // as the tags write it, prefix and all
    std::size_t bindings;  // the bindings in scope around it
};

struct Written {
    std::string_view name; // as written, for the duplicate check
    std::string_view prefix;
    std::string_view local;
    std::string_view value;

    // xmlns="…" or xmlns:prefix="…": a namespace, no attribute.
    bool Declares() const { return name == "xmlns" || prefix == "xmlns"; }
};

// Kept by the thread between documents, so that a short one allocates nothing.
struct Buffers {
    std::vector<Event> events;
    std::vector<Attribute> attributes;
    std::vector<Binding> bindings;
    std::vector<OpenElement> open;
    std::vector<Written> written;
    std::vector<const xmlChar *> pointers;
    std::string names;
    std::string texts;
    bool inUse = false;
};

thread_local Buffers KeptBuffers;

// The whole document is read before any of it is handed over: one that turns
// out not to be of the plain kind halfway goes to libxml2 untouched.
class Reader {
  public:
    Reader(std::string_view in, Buffers &buffers) : FIn(in), F(buffers)
    {
        F.events.clear();
        F.attributes.clear();
        F.bindings.clear();
        F.open.clear();
        F.names.clear();
        F.texts.clear();
    }

    bool Read()
    {
        if (FIn.starts_with("<?") && !Declaration())
            return false;
        SkipBlanks();
        if (!StartTag())
            return false;
        while (!F.open.empty()) {
            if (!Text())
                return false;
            if (FIn.substr(FAt, 2) == "</") {
                if (!EndTag())
                    return false;
            } else if (!StartTag()) {
                return false;
            }
        }
        SkipBlanks();
        return FAt == FIn.size();
    }

    void HandOver(XmlContentHandler &handler)
    {
        const std::string_view texts = F.texts;
        for (const Event &event : F.events) {
            switch (event.kind) {
            case Event::Start: {
                F.pointers.clear();
                for (std::uint32_t i = event.first; i < event.first + event.count; ++i) {
                    const Attribute &attribute = F.attributes[i];
                    F.pointers.insert(F.pointers.end(),
                                      {Name(attribute.local), Name(attribute.prefix),
                                       Name(attribute.uri), ToXml(attribute.value.data()),
                                       ToXml(attribute.value.data() + attribute.value.size())});
                }
                const XmlAttributes list(F.pointers.data(), static_cast<int>(event.count));
                handler.StartElement(event.name, event.ns, list);
                break;
            }
            case Event::End:
                handler.EndElement();
                break;
            case Event::Text:
                handler.Text(texts.substr(event.first, event.count));
                break;
            }
        }
    }

  private:
    const xmlChar *Name(std::uint32_t at) const
    {
        return at == None ? nullptr : ToXml(F.names.c_str() + at);
    }

    // Where the run of bytes of that class from there ends.
    std::size_t Span(std::uint8_t byteClass, std::size_t from) const
    {
        const char *at = FIn.data() + from;
        const char *const end = FIn.data() + FIn.size();
        while (at != end && Is(byteClass, *at))
            ++at;
        return static_cast<std::size_t>(at - FIn.data());
    }

    bool SkipBlanks()
    {
        const std::size_t from = FAt;
        FAt = Span(BlankByte, FAt);
        return FAt > from;
    }

    bool Take(char expected)
    {
        if (FAt >= FIn.size() || FIn[FAt] != expected)
            return false;
        ++FAt;
        return true;
    }

    bool Take(std::string_view expected)
    {
        if (FIn.substr(FAt, expected.size()) != expected)
            return false;
        FAt += expected.size();
        return true;
    }

    bool NCName(std::string_view &name)
    {
        const std::size_t from = FAt;
        if (FAt >= FIn.size() || !Is(NameStartByte, FIn[FAt]))
            return false;
        FAt = Span(NameByte, FAt + 1);
        name = FIn.substr(from, FAt - from);
        return true;
    }

    // prefix is empty when the name has none.
    bool QName(std::string_view &written, std::string_view &prefix, std::string_view &local)
    {
        const std::size_t from = FAt;
        prefix = {};
        if (!NCName(local))
            return false;
        if (FAt < FIn.size() && FIn[FAt] == ':') {
            ++FAt;
            prefix = local;
            if (!NCName(local) || (FAt < FIn.size() && FIn[FAt] == ':'))
                return false;
        }
        written = FIn.substr(from, FAt - from);
        return true;
    }

    // name S? '=' S? quoted value, the value without references, tabs or line ends.
    bool Assignment(std::string_view &value)
    {
        SkipBlanks();
        if (!Take('='))
            return false;
        SkipBlanks();
        if (FAt >= FIn.size() || (FIn[FAt] != '"' && FIn[FAt] != '\''))
            return false;
        const char quote = FIn[FAt];
        std::size_t end = Span(ValueByte, FAt + 1);
        while (end < FIn.size() && FIn[end] != quote && (FIn[end] == '"' || FIn[end] == '\''))
            end = Span(ValueByte, end + 1);
        if (end == FIn.size() || FIn[end] != quote)
            return false;
        value = FIn.substr(FAt + 1, end - FAt - 1);
        FAt = end + 1;
        return true;
    }

    // <?xml version="1.0" encoding="…" standalone="…"?>, the last two optional.
    bool Declaration()
    {
        if (!Take("<?xml") || !SkipBlanks() || !Take("version"))
            return false;
        std::string_view value;
        if (!Assignment(value) || value != "1.0")
            return false;
        bool blank = SkipBlanks();
        if (blank && Take("encoding")) {
            if (!Assignment(value))
                return false;
            bool known = false;
            for (const std::string_view encoding :
                 {"UTF-8", "US-ASCII", "ISO-8859-1", "ISO-8859-2"})
                known = known || SameText(value, encoding);
            if (!known)
                return false;
            blank = SkipBlanks();
        }
        if (blank && Take("standalone")) {
            if (!Assignment(value) || (value != "yes" && value != "no"))
                return false;
            SkipBlanks();
        }
        return Take("?>");
    }

    std::uint32_t KeepName(std::string_view name)
    {
        const auto at = static_cast<std::uint32_t>(F.names.size());
        F.names.append(name) += '\0';
        return at;
    }

    const Binding *Bound(std::string_view prefix) const
    {
        for (auto binding = F.bindings.rbegin(); binding != F.bindings.rend(); ++binding)
            if (binding->prefix == prefix)
                return &*binding;
        return nullptr;
    }

    void HandTextOver()
    {
        if (F.texts.size() > FTextFrom)
            F.events.push_back({Event::Text,
                                {},
                                {},
                                static_cast<std::uint32_t>(FTextFrom),
                                static_cast<std::uint32_t>(F.texts.size() - FTextFrom)});
        FTextFrom = F.texts.size();
    }

    bool StartTag()
    {
        if (!Take('<') || F.open.size() >= DeepestNesting)
            return false;
        std::string_view written;
        std::string_view prefix;
        std::string_view local;
        if (!QName(written, prefix, local) || StartsWithXml(prefix) || StartsWithXml(local))
            return false;
        const std::size_t bindingsAround = F.bindings.size();
        F.written.clear();
        bool empty = false;
        for (;;) {
            const bool blank = SkipBlanks();
            if (Take('>'))
                break;
            if (Take("/>")) {
                empty = true;
                break;
            }
            Written attribute;
            if (!blank || !QName(attribute.name, attribute.prefix, attribute.local) ||
                !Assignment(attribute.value))
                return false;
            for (const Written &earlier : F.written)
                if (earlier.name == attribute.name)
                    return false;
            F.written.push_back(attribute);
        }
        // The declarations first: they hold for the element and all its attributes.
        for (const Written &attribute : F.written) {
            if (!attribute.Declares())
                continue;
            const bool defaultNamespace = attribute.prefix.empty();
            if (attribute.value.empty() || attribute.value == XmlNamespace ||
                attribute.value == XmlnsNamespace ||
                (!defaultNamespace && StartsWithXml(attribute.local)))
                return false;
            F.bindings.push_back({defaultNamespace ? std::string_view() : attribute.local,
                                  attribute.value, KeepName(attribute.value)});
        }
        const Binding *elementBinding = Bound(prefix);
        if (!prefix.empty() && !elementBinding)
            return false;
        const auto first = static_cast<std::uint32_t>(F.attributes.size());
        for (const Written &attribute : F.written) {
            if (attribute.Declares())
                continue;
            if (StartsWithXml(attribute.prefix) || StartsWithXml(attribute.local))
                return false;
            const Binding *binding = nullptr;
            if (!attribute.prefix.empty() && !(binding = Bound(attribute.prefix)))
                return false;
            // Two names for one attribute, through two prefixes of one namespace.
            for (std::size_t i = first; i < F.attributes.size(); ++i)
                if (F.names.c_str() + F.attributes[i].local == attribute.local &&
                    F.attributes[i].uri != None && binding &&
                    F.names.c_str() + F.attributes[i].uri == binding->uri)
                    return false;
            F.attributes.push_back({KeepName(attribute.local),
                                    binding ? KeepName(attribute.prefix) : None,
                                    binding ? binding->uriName : None, attribute.value});
        }
        HandTextOver();
        F.events.push_back({Event::Start, local, elementBinding ? elementBinding->uri : "", first,
                            static_cast<std::uint32_t>(F.attributes.size() - first)});
        if (empty) {
            F.events.push_back({Event::End, {}, {}, 0, 0});
            F.bindings.resize(bindingsAround);
        } else {
            F.open.push_back({written, bindingsAround});
        }
        return true;
    }

    bool EndTag()
    {
        // The open element's name, as written, and no longer a name after it.
        const std::string_view name = F.open.back().name;
        if (!Take("</") || FIn.substr(FAt, name.size()) != name)
            return false;
        FAt += name.size();
        if (FAt < FIn.size() && (Is(NameByte, FIn[FAt]) || FIn[FAt] == ':'))
            return false;
        SkipBlanks();
        if (!Take('>'))
            return false;
        HandTextOver();
        F.events.push_back({Event::End, {}, {}, 0, 0});
        F.bindings.resize(F.open.back().bindings);
        F.open.pop_back();
        return true;
    }

    // The text up to the next tag, its references resolved.
    bool Text()
    {
        while (FAt < FIn.size()) {
            const std::size_t from = FAt;
            FAt = Span(TextByte, FAt);
            F.texts.append(FIn.substr(from, FAt - from));
            if (FAt == FIn.size())
                return false;
            switch (FIn[FAt]) {
            case '<':
                return true;
            case '&':
                if (!Reference())
                    return false;
                break;
            case ']':
                if (FIn.substr(FAt, 3) == "]]>")
                    return false;
                F.texts += ']';
                ++FAt;
                break;
            default:
                return false;
            }
        }
        return false;
    }

    bool Reference()
    {
        static constexpr std::pair<std::string_view, char> Entities[] = {
            {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
        for (const auto &[entity, character] : Entities)
            if (Take(entity)) {
                F.texts += character;
                return true;
            }
        const bool hex = Take("&#x");
        if (!hex && !Take("&#"))
            return false;
        std::uint32_t c = 0;
        const std::size_t from = FAt;
        for (; FAt < FIn.size() && FIn[FAt] != ';'; ++FAt) {
            const char digit = FIn[FAt];
            std::uint32_t value = 0;
            if (digit >= '0' && digit <= '9')
                value = static_cast<std::uint32_t>(digit - '0');
            else if (hex && digit >= 'a' && digit <= 'f')
                value = static_cast<std::uint32_t>(digit - 'a' + 10);
            else if (hex && digit >= 'A' && digit <= 'F')
                value = static_cast<std::uint32_t>(digit - 'A' + 10);
            else
                return false;
            c = c * (hex ? 16 : 10) + value;
            if (c > 0x10FFFF)
                return false;
        }
        if (FAt == from || !Take(';') || !IsXmlCharacter(c))
            return false;
        AppendUtf8(F.texts, static_cast<char32_t>(c));
        return true;
    }

    std::string_view FIn;
    std::size_t FAt = 0;
    std::size_t FTextFrom = 0;
    Buffers &F;
};

} // namespace

bool ReadSimpleXmlContent(std::string_view bytes, XmlContentHandler &handler)
{
    // A handler that reads another document while this one is handed over
    // would find the buffers in use: that one goes to libxml2.
    if (bytes.size() > LargestDocument || KeptBuffers.inUse)
        return false;
    struct Using {
        Buffers &buffers;
        explicit Using(Buffers &b) : buffers(b) { buffers.inUse = true; }
        ~Using() { buffers.inUse = false; }
    } guard(KeptBuffers);
    Reader reader(bytes, KeptBuffers);
    if (!reader.Read())
        return false;
    reader.HandOver(handler);
    return true;
}

} // namespace zkt
