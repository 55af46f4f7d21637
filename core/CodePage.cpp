#include "core/CodePage.h"

#include "core/Error.h"
#include "core/Text.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace zkt {

namespace {

struct IconvClose {
    void operator()(iconv_t converter) const { iconv_close(converter); }
};
using IconvPtr = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvClose>;

constexpr const char *CodePageName = "WINDOWS-1250";

IconvPtr OpenConverter(const char *to, const char *from)
{
    const iconv_t opened = iconv_open(to, from);
    if (opened == reinterpret_cast<iconv_t>(-1))
        throw Error(std::string("Cannot convert from ") + from + " to " + to + ": " +
                    std::strerror(errno));
    return IconvPtr(opened);
}

// One text through iconv, appended to an output buffer grown once for all of it.
class Conversion {
  public:
    // widening: the most bytes one input byte can become.
    Conversion(const char *to, const char *from, std::string_view input, std::size_t widening,
               std::string &output)
        : FConverter(OpenConverter(to, from)), FOutput(output),
          FIn(const_cast<char *>(input.data())), FInLeft(input.size())
    {
        const std::size_t start = FOutput.size();
        FOutput.resize(start + input.size() * widening);
        FOut = FOutput.data() + start;
        FOutLeft = FOutput.size() - start;
    }

    // Converts up to the end, or up to the first sequence that cannot go over:
    // 0 then, else iconv's errno with Rest() starting at that sequence.
    int Run()
    {
        if (iconv(FConverter.get(), &FIn, &FInLeft, &FOut, &FOutLeft) !=
            static_cast<std::size_t>(-1))
            return 0;
        return errno;
    }
    std::string_view Rest() const { return {FIn, FInLeft}; }
    // Cuts the output buffer to what was written.
    void Finish() { FOutput.resize(FOutput.size() - FOutLeft); }

  private:
    IconvPtr FConverter;
    std::string &FOutput;
    char *FIn;
    std::size_t FInLeft;
    char *FOut = nullptr;
    std::size_t FOutLeft = 0;
};

// The characters of Windows-1250's upper half and their bytes, by code point,
// as iconv reads the code page: the two directions cannot disagree.
const std::vector<std::pair<char32_t, char>> &Windows1250BytesAbove127()
{
    static const auto table = [] {
        std::vector<std::pair<char32_t, char>> table;
        for (int value = 0x80; value <= 0xFF; ++value) {
            const char byte = static_cast<char>(value);
            std::string text;
            Conversion conversion("UTF-8", CodePageName, {&byte, 1}, 3, text);
            if (conversion.Run() != 0)
                continue; // a byte the code page leaves undefined
            conversion.Finish();
            char32_t codePoint = 0;
            if (!text.empty() && DecodeUtf8(text, codePoint) == text.size())
                table.emplace_back(codePoint, byte);
        }
        std::sort(table.begin(), table.end());
        return table;
    }();
    return table;
}

// The code page's byte of each character written with two UTF-8 bytes
// (U+0080 to U+07FF, the accented letters), 0 for none.
const std::array<char, 0x780> &Windows1250BytesOfTwoByteCharacters()
{
    static const auto table = [] {
        std::array<char, 0x780> table{};
        for (const auto &[codePoint, byte] : Windows1250BytesAbove127())
            if (codePoint >= 0x80 && codePoint < 0x800)
                table[codePoint - 0x80] = byte;
        return table;
    }();
    return table;
}

// The bytes form encoding leaves as they are.
bool IsKeptByte(unsigned char byte)
{
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= 'a' && byte <= 'z') || byte == '*' || byte == '-' || byte == '.' ||
           byte == '@' || byte == '_';
}

// Form encoding of single-byte text.
std::string FormEncode(std::string_view bytes)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsKeptByte(byte)) {
            encoded += c;
        } else if (byte == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += Digits[byte >> 4];
            encoded += Digits[byte & 0x0F];
        }
    }
    return encoded;
}

} // namespace

std::string DescribeCharacter(std::string_view text)
{
    char32_t codePoint = 0;
    const std::size_t length = std::max<std::size_t>(DecodeUtf8(text, codePoint), 1);
    char number[16];
    std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(codePoint));
    return "\"" + std::string(text.substr(0, length)) + "\" (" + number + ")";
}

void AppendWindows1250Lenient(std::string &out, std::string_view utf8,
                              std::vector<std::string> *replaced)
{
    // By hand rather than through iconv: the log takes megabytes at a time,
    // and iconv would stop at every character the code page lacks.
    const auto &bytes = Windows1250BytesAbove127();
    const auto &twoByte = Windows1250BytesOfTwoByteCharacters();
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t ascii = i + AsciiPrefixLength(utf8.substr(i));
        out.append(utf8.substr(i, ascii - i));
        if (ascii == utf8.size())
            return;
        i = ascii;
        // An accented letter, most often: looked up at once.
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead >= 0xC2 && lead <= 0xDF && i + 1 < utf8.size() &&
            (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            const char byte = twoByte[((lead & 0x1FU) << 6 |
                                       (static_cast<unsigned char>(utf8[i + 1]) & 0x3FU)) -
                                      0x80];
            if (byte != 0) {
                out += byte;
                i += 2;
                continue;
            }
        }
        char32_t codePoint = 0;
        const std::size_t length = DecodeUtf8(utf8.substr(i), codePoint);
        if (length == 0) {
            // Not UTF-8: a stand-in for this byte alone.
            out += '?';
            if (replaced)
                replaced->emplace_back(utf8.substr(i, 1));
            ++i;
            continue;
        }
        const std::string_view character = utf8.substr(i, length);
        i += length;
        // The log has always dropped the language tags, as iconv does.
        if (codePoint >= 0xE0000 && codePoint <= 0xE007F)
            continue;
        const auto found = std::lower_bound(
            bytes.begin(), bytes.end(), codePoint,
            [](const std::pair<char32_t, char> &entry, char32_t key) { return entry.first < key; });
        if (found != bytes.end() && found->first == codePoint) {
            out += found->second;
        } else {
            out += '?';
            if (replaced)
                replaced->emplace_back(character);
        }
    }
}

std::string ToWindows1250Lenient(std::string_view utf8, std::vector<std::string> *replaced)
{
    std::string bytes;
    AppendWindows1250Lenient(bytes, utf8, replaced);
    return bytes;
}

std::string Iso8859_2ToUtf8(std::string_view bytes)
{
    std::string text;
    Conversion conversion("UTF-8", "ISO-8859-2", bytes, 3, text);
    if (const int error = conversion.Run())
        throw Error(std::string("Cannot convert from ISO-8859-2: ") + std::strerror(error));
    conversion.Finish();
    return text;
}

namespace {

// UTF-8 to a single-byte code page; a character it cannot hold throws.
std::string ToSingleByte(std::string_view utf8, const char *codePage, const char *shownName)
{
    if (!IsValidUtf8(utf8))
        throw Error(std::string("The text is not valid UTF-8 and cannot be converted to ") +
                    shownName + ".");
    // Every UTF-8 sequence becomes at most one byte.
    std::string bytes;
    Conversion conversion(codePage, "UTF-8", utf8, 1, bytes);
    if (const int error = conversion.Run()) {
        if (error == EILSEQ)
            throw Error("The character " + DescribeCharacter(conversion.Rest()) + " has no " +
                        shownName + " form.");
        throw Error(std::string("Cannot convert to ") + shownName + ": " + std::strerror(error));
    }
    conversion.Finish();
    return bytes;
}

} // namespace

std::string Utf8ToIso8859_2(std::string_view utf8)
{
    return ToSingleByte(utf8, "ISO-8859-2", "ISO-8859-2");
}

std::string ToWindows1250(std::string_view utf8)
{
    return ToSingleByte(utf8, CodePageName, "Windows-1250");
}

std::string FromWindows1250(std::string_view bytes)
{
    std::string text;
    Conversion conversion("UTF-8", CodePageName, bytes, 3, text);
    if (conversion.Run() != 0) {
        char number[8];
        std::snprintf(number, sizeof number, "0x%02X",
                      static_cast<unsigned>(static_cast<unsigned char>(conversion.Rest().front())));
        throw Error(std::string("The byte ") + number + " has no meaning in Windows-1250.");
    }
    conversion.Finish();
    return text;
}

std::string UrlEncode(std::string_view utf8)
{
    return FormEncode(ToWindows1250(utf8));
}

std::string UrlEncodeLenient(std::string_view utf8, std::vector<std::string> &replaced)
{
    return FormEncode(ToWindows1250Lenient(utf8, &replaced));
}

} // namespace zkt
