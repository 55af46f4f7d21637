#include "sandbox/RequestJournal.h"

#include <algorithm>
#include <cstring>

namespace zkt::sandbox {

namespace {

enum class Secret { CardNumber, Cvc };

struct SecretField {
    std::string_view name;
    Secret secret;
    // The letter of the name looked for first: one that envelopes, start
    // documents, base64 answers and forms hold few of ("c", "i", the capitals
    // of SOAP-ENV are everywhere).
    std::size_t rareLetter;
};

constexpr SecretField SecretFields[] = {
    {"isCardNumber", Secret::CardNumber, 9}, // b
    {"kartyaszam", Secret::CardNumber, 7},   // z
    {"isCVCCVV", Secret::Cvc, 2},            // C
    {"cvc2cvv2", Secret::Cvc, 1},            // v
    {"cvc", Secret::Cvc, 1},                 // v
};

bool IsNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Where the field's name next occurs in text from position on, found by its
// rare letter: a search by the first letter stops at every "c" on its way to
// a "cvc", and the journal looks through every request and answer.
std::size_t Find(std::string_view text, const SecretField &field, std::size_t position)
{
    const std::string_view name = field.name;
    for (std::size_t at = position; at + name.size() <= text.size(); ++at) {
        const char *letter = static_cast<const char *>(
            std::memchr(text.data() + at + field.rareLetter, name[field.rareLetter],
                        text.size() - name.size() + 1 - at));
        if (!letter)
            break;
        at = static_cast<std::size_t>(letter - text.data()) - field.rareLetter;
        // Most letters found belong to other words: their first letter tells.
        if (text[at] == name[0] && text.substr(at, name.size()) == name)
            return at;
    }
    return std::string_view::npos;
}

// The name at position starts an element: "<name", "&lt;name", either with
// a namespace prefix.
bool OpensElement(std::string_view text, std::size_t position)
{
    std::string_view before = text.substr(0, position);
    if (before.ends_with(':')) {
        before.remove_suffix(1);
        while (!before.empty() && IsNameCharacter(before.back()))
            before.remove_suffix(1);
    }
    return before.ends_with('<') || before.ends_with("&lt;");
}

// Where the value of the element whose name ends at position begins and
// ends; an empty range when it has none.
std::pair<std::size_t, std::size_t> ElementValue(std::string_view text, std::size_t position)
{
    if (position >= text.size() || IsNameCharacter(text[position]) || text[position] == ':')
        return {position, position}; // a longer name
    const auto close = std::min(text.find('>', position), text.find("&gt;", position));
    if (close == std::string_view::npos || text[close - 1] == '/')
        return {position, position};
    const auto begin = close + (text[close] == '>' ? 1 : 4);
    const auto end = std::min(text.find('<', begin), text.find('&', begin));
    return {begin, end == std::string_view::npos ? text.size() : end};
}

// A form field "name=value" among "&"-separated ones.
std::pair<std::size_t, std::size_t> FormValue(std::string_view text, std::size_t position)
{
    if (position >= text.size() || text[position] != '=')
        return {position, position};
    const auto end = text.find('&', position);
    return {position + 1, end == std::string_view::npos ? text.size() : end};
}

// Stars every digit of a card number but its first six and last four;
// "%XX" escapes of a form are no digits of the number.
void MaskCardNumber(std::string &text, std::size_t begin, std::size_t end)
{
    const auto isNumberDigit = [&](std::size_t i) {
        return IsDigit(text[i]) && !(i >= 1 && text[i - 1] == '%') &&
               !(i >= 2 && text[i - 2] == '%');
    };
    std::size_t digits = 0;
    for (std::size_t i = begin; i < end; ++i)
        digits += isNumberDigit(i) ? 1 : 0;
    std::size_t seen = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (!isNumberDigit(i))
            continue;
        ++seen;
        if (seen > 6 && seen + 4 <= digits)
            text[i] = '*';
    }
}

} // namespace

RequestJournal::RequestJournal(std::size_t capacity) : FRing(capacity) {}

void RequestJournal::Add(JournalEntry entry)
{
    std::lock_guard lock(FMutex);
    entry.id = ++FLastId;
    FRing[FNext] = std::move(entry);
    FNext = (FNext + 1) % FRing.size();
    FCount = std::min(FCount + 1, FRing.size());
}

std::vector<JournalEntry> RequestJournal::Newest() const
{
    std::lock_guard lock(FMutex);
    std::vector<JournalEntry> entries;
    entries.reserve(FCount);
    for (std::size_t i = 1; i <= FCount; ++i)
        entries.push_back(FRing[(FNext + FRing.size() - i) % FRing.size()]);
    return entries;
}

void RequestJournal::Clear()
{
    std::lock_guard lock(FMutex);
    for (auto &entry : FRing)
        entry = {};
    FNext = 0;
    FCount = 0;
}

std::string MaskedCardData(std::string_view text)
{
    std::string masked(text);
    for (const auto &field : SecretFields) {
        for (auto at = Find(text, field, 0); at != std::string_view::npos;
             at = Find(text, field, at + 1)) {
            const auto after = at + field.name.size();
            std::pair<std::size_t, std::size_t> value{after, after};
            if (OpensElement(text, at))
                value = ElementValue(text, after);
            else if (at == 0 || text[at - 1] == '&' || text[at - 1] == '?')
                value = FormValue(text, after);
            if (field.secret == Secret::CardNumber)
                MaskCardNumber(masked, value.first, value.second);
            else
                std::fill(masked.begin() + static_cast<std::ptrdiff_t>(value.first),
                          masked.begin() + static_cast<std::ptrdiff_t>(value.second), '*');
        }
    }
    return masked;
}

std::string JournalText(std::string_view text)
{
    constexpr std::size_t Limit = JournalEntry::MaxTextBytes;
    // Masked a little beyond the cut, so that a card number across it is
    // masked whole before it is cut.
    std::string kept = MaskedCardData(text.substr(0, Limit + 256));
    if (text.size() <= Limit)
        return kept;
    std::size_t cut = Limit;
    // Not inside a UTF-8 character: continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80)
        --cut;
    kept.resize(cut);
    kept += "\n… (" + std::to_string(text.size() - cut) + " more bytes)";
    return kept;
}

} // namespace zkt::sandbox
