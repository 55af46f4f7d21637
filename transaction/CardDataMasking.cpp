#include "transaction/CardDataMasking.h"

#include "core/Text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace zkt {

namespace {

enum class CardField { None, Number, Cvc };

struct CardFieldName {
    std::string_view name;
    CardField field;
};

constexpr CardFieldName CardFieldNames[] = {
    {"isCardNumber", CardField::Number},
    {"kartyaszam", CardField::Number},
    {"isCVCCVV", CardField::Cvc},
    {"cvc2cvv2", CardField::Cvc},
};

CardField FieldNamed(std::string_view name)
{
    for (const auto &entry : CardFieldNames)
        if (SameText(name, entry.name))
            return entry.field;
    return CardField::None;
}

// The value from its characters, each as it is written.
std::string Masked(CardField field, const std::vector<std::string_view> &characters)
{
    const std::size_t count = characters.size();
    const bool keepEnds = field == CardField::Number && count > 10;
    std::string masked;
    for (std::size_t i = 0; i < count; ++i) {
        if (keepEnds && (i < 6 || i >= count - 4))
            masked += characters[i];
        else
            masked += '*';
    }
    return masked;
}

std::size_t CharacterLength(std::string_view text, std::size_t at)
{
    return std::min(Utf8SequenceLength(static_cast<unsigned char>(text[at])), text.size() - at);
}

// One character of a text, and where the text being masked writes it.
struct WrittenCharacter {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string text; // what it stands for one level further in
};
using WrittenText = std::vector<WrittenCharacter>;

WrittenText RawCharacters(std::string_view text, std::size_t offset)
{
    WrittenText characters;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = CharacterLength(text, i);
        characters.push_back(
            {offset + i, offset + i + length, std::string(text.substr(i, length))});
        i += length;
    }
    return characters;
}

// The character a reference names; beyond ASCII only its being no markup
// matters.
std::string ReferencedCharacter(std::string_view name)
{
    constexpr std::pair<std::string_view, std::string_view> Predefined[] = {
        {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}};
    for (const auto &[entity, character] : Predefined)
        if (name == entity)
            return std::string(character);
    unsigned long code = 0x80;
    if (name.starts_with("#x"))
        code = std::strtoul(std::string(name.substr(2)).c_str(), nullptr, 16);
    else if (name.starts_with('#'))
        code = std::strtoul(std::string(name.substr(1)).c_str(), nullptr, 10);
    return code > 0 && code < 0x80 ? std::string(1, static_cast<char>(code)) : "?";
}

bool IsReferenceNameCharacter(const WrittenCharacter &character)
{
    return character.text.size() == 1 &&
           (std::isalnum(static_cast<unsigned char>(character.text[0])) || character.text == "#");
}

// The text as an XML reader reads it: a reference is the character it
// names, a line end (CR LF, or CR alone) one line feed. Each character keeps
// where it is written, so reading once per level of escaping leaves the
// characters of a document held escaped in another one.
WrittenText ReadOnce(const WrittenText &text, bool references)
{
    constexpr std::size_t LongestReference = 10;
    WrittenText read;
    for (std::size_t i = 0; i < text.size(); ++i) {
        WrittenCharacter character = text[i];
        if (references && character.text == "&") {
            std::string name;
            std::size_t j = i + 1;
            for (;
                 j < text.size() && j - i <= LongestReference && IsReferenceNameCharacter(text[j]);
                 ++j)
                name += text[j].text;
            if (j < text.size() && text[j].text == ";" && !name.empty()) {
                read.push_back({character.begin, text[j].end, ReferencedCharacter(name)});
                i = j;
                continue;
            }
        }
        if (character.text == "\r") {
            if (i + 1 < text.size() && text[i + 1].text == "\n")
                character.end = text[++i].end;
            character.text = "\n";
        }
        read.push_back(std::move(character));
    }
    return read;
}

bool IsNameCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
           c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

// How a markup character is written in text escaped depth - 1 times: "<",
// "&lt;", "&amp;lt;"…
std::string Markup(char character, std::size_t depth)
{
    if (depth == 1)
        return std::string(1, character);
    std::string written = "&";
    for (std::size_t i = 2; i < depth; ++i)
        written += "amp;";
    return written + (character == '<' ? "lt;" : "gt;");
}

// The depth of the start tag opening at at: 1 for "<", 2 for "&lt;", 3 for
// "&amp;lt;"…; 0 when no tag opens there. nameBegin is where its name begins.
std::size_t OpeningDepth(std::string_view text, std::size_t at, std::size_t &nameBegin)
{
    if (text[at] == '<') {
        nameBegin = at + 1;
        return 1;
    }
    std::size_t depth = 2;
    std::size_t i = at + 1;
    for (; text.substr(i).starts_with("amp;"); i += 4)
        ++depth;
    if (!text.substr(i).starts_with("lt;"))
        return 0;
    nameBegin = i + 3;
    return depth;
}

// Where the value of a card data element is written.
struct CardValue {
    CardField field = CardField::None;
    std::size_t depth = 1;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool cdata = false;
};

// The value of the card data element whose start tag opens at at; none when
// no such tag opens there, or it has no value.
std::optional<CardValue> CardValueAt(std::string_view text, std::size_t at)
{
    CardValue value;
    std::size_t nameBegin = 0;
    value.depth = OpeningDepth(text, at, nameBegin);
    if (value.depth == 0)
        return std::nullopt;
    std::size_t nameEnd = nameBegin;
    while (nameEnd < text.size() && IsNameCharacter(text[nameEnd]))
        ++nameEnd;
    std::string_view name = text.substr(nameBegin, nameEnd - nameBegin);
    if (const auto colon = name.rfind(':'); colon != std::string_view::npos)
        name.remove_prefix(colon + 1);
    value.field = FieldNamed(name);
    if (value.field == CardField::None)
        return std::nullopt;

    // A writer may leave ">" unescaped in text, which XML allows.
    const std::string close = Markup('>', value.depth);
    const auto tagEnd = std::min(text.find(close, nameEnd), text.find('>', nameEnd));
    if (tagEnd == std::string_view::npos)
        return std::nullopt;
    const bool nameEnds = tagEnd == nameEnd || text[nameEnd] == '/' ||
                          std::isspace(static_cast<unsigned char>(text[nameEnd]));
    if (!nameEnds || text[tagEnd - 1] == '/')
        return std::nullopt;
    value.begin = tagEnd + (text[tagEnd] == '>' ? 1 : close.size());

    constexpr std::string_view CdataStart = "<![CDATA[";
    if (value.depth == 1 && text.substr(value.begin).starts_with(CdataStart)) {
        value.cdata = true;
        value.begin += CdataStart.size();
        value.end = std::min(text.find("]]>", value.begin), text.size());
    } else {
        value.end = std::min(text.find(Markup('<', value.depth), value.begin), text.size());
    }
    return value;
}

} // namespace

std::optional<std::string> MaskedCardValue(std::string_view name, std::string_view value)
{
    const CardField field = FieldNamed(name);
    if (field == CardField::None)
        return std::nullopt;
    std::vector<std::string_view> characters;
    for (std::size_t i = 0; i < value.size(); i += characters.back().size())
        characters.push_back(value.substr(i, CharacterLength(value, i)));
    return Masked(field, characters);
}

NameValueList MaskedCardRows(NameValueList rows)
{
    for (std::size_t i = 0; i < rows.Count(); ++i)
        if (const auto masked = MaskedCardValue(rows.Name(i), rows.ValueFromIndex(i)))
            rows.SetValueFromIndex(i, *masked);
    return rows;
}

std::string MaskedCardData(std::string_view text)
{
    std::string masked;
    std::size_t copied = 0;
    for (auto at = text.find_first_of("<&"); at != std::string_view::npos;) {
        const auto value = CardValueAt(text, at);
        if (!value) {
            at = text.find_first_of("<&", at + 1);
            continue;
        }
        // Read as the document holding the value reads it: once per level of
        // escaping, a CDATA section's references left as they are.
        WrittenText characters =
            RawCharacters(text.substr(value->begin, value->end - value->begin), value->begin);
        for (std::size_t level = 0; level < value->depth; ++level)
            characters = ReadOnce(characters, !value->cdata);
        std::vector<std::string_view> written;
        for (const auto &character : characters)
            written.push_back(text.substr(character.begin, character.end - character.begin));
        masked.append(text.substr(copied, value->begin - copied));
        masked += Masked(value->field, written);
        copied = value->end;
        at = text.find_first_of("<&", value->end);
    }
    masked.append(text.substr(copied));
    return masked;
}

} // namespace zkt
