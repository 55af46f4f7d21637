/*
 * Compares, decodes, encodes and splits text held as bytes. DecodeUtf8 is the strict decoder the
 * others build on: IsValidUtf8 stops at the first sequence it refuses, while FoldCase keeps the
 * refused byte as a code point of its own and goes on. Case has two meanings here: SameText and
 * SameTextKey lower A to Z only, through LowerAscii, while ContainsText searches texts folded by
 * FoldCase.
 */
#include "core/Text.h"

#include <cstdint>
#include <cstring>

#include <locale.h>
#include <wctype.h>

namespace zkt {

namespace {

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lower case for every letter the C.UTF-8 locale knows (accented ones too);
// ASCII only where that locale is missing. Bytes that are not UTF-8 stay
// distinct as lone surrogates, which no valid text contains.
std::u32string FoldCase(std::string_view text)
{
    // Made on the first call and kept for the process; newlocale gives null where the locale is
    // missing, which selects the ASCII branch below.
    static const locale_t utf8Locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    std::u32string folded;
    for (std::size_t i = 0; i < text.size();) {
        char32_t codePoint;
        std::size_t length = DecodeUtf8(text.substr(i), codePoint);
        if (length == 0) {
            // Byte 0xFF becomes 0xDCFF. DecodeUtf8 refuses surrogates, so no decoded character can
            // be mistaken for it.
            codePoint = 0xDC00 | static_cast<unsigned char>(text[i]);
            length = 1;
        } else if (utf8Locale) {
            codePoint =
                static_cast<char32_t>(towlower_l(static_cast<wint_t>(codePoint), utf8Locale));
        } else if (codePoint < 0x80) {
            codePoint = static_cast<unsigned char>(LowerAscii(static_cast<char>(codePoint)));
        }
        folded += codePoint;
        i += length;
    }
    return folded;
}

} // namespace

std::size_t Utf8SequenceLength(unsigned char lead)
{
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

std::size_t DecodeUtf8(std::string_view text, char32_t &codePoint)
{
    // The text must hold at least one byte; the callers here loop only while some remain.
    const auto lead = static_cast<unsigned char>(text[0]);
    // Bytes 0x80 to 0xBF only continue a sequence and 0xF8 up start none, yet Utf8SequenceLength
    // would give them 1 and 4.
    if ((lead >= 0x80 && lead < 0xC0) || lead >= 0xF8)
        return 0;
    const std::size_t length = Utf8SequenceLength(lead);
    if (length > text.size())
        return 0;
    // The mask drops the length bits of the lead. For 0xC3 0xA9 the length is 2, the mask 0x1F and
    // the start 3; the loop then makes (3 << 6) | 0x29, which is 0xE9.
    codePoint = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Indexed by length: the least code point that needs so many bytes. A smaller one is an
    // overlong form, such as 0xC0 0x80 for 0.
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < smallest[length] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

std::string_view Trim(std::string_view text, std::string_view characters)
{
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

bool SameText(std::string_view a, std::string_view b)
{
    // Lowering ASCII never changes the number of bytes, so texts of unequal size cannot match.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

std::string SameTextKey(std::string_view text)
{
    std::string key(text);
    for (char &c : key)
        c = LowerAscii(c);
    return key;
}

bool IsValidUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        char32_t codePoint;
        const std::size_t length = DecodeUtf8(text.substr(i), codePoint);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

bool ContainsText(std::string_view text, std::string_view part)
{
    // An empty part is found in any text, even an empty one.
    return FoldCase(text).find(FoldCase(part)) != std::u32string::npos;
}

std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A CR at the very end, with no LF after it, stays: "a\r\nb\r" gives "a" and "b\r".
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

void AppendUtf8(std::string &out, char32_t codePoint)
{
    const auto c = static_cast<std::uint32_t>(codePoint);
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // For 0x20AC the three bytes are 0xE2, 0x82 and 0xAC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::size_t AsciiPrefixLength(std::string_view text)
{
    std::size_t length = 0;
    // Eight bytes at a time: converters pass long runs of markup through it.
    for (std::uint64_t eight; length + 8 <= text.size(); length += 8) {
        std::memcpy(&eight, text.data() + length, 8);
        // A set high bit marks a byte of 0x80 or more somewhere in the eight. The loop below finds
        // which one, so byte order does not matter here, and it also takes the last bytes when
        // fewer than eight remain.
        if ((eight & 0x8080808080808080U) != 0)
            break;
    }
    while (length < text.size() && static_cast<unsigned char>(text[length]) < 0x80)
        ++length;
    return length;
}

} // namespace zkt
