#include "core/CodePage.h"

#include "core/Error.h"
#include "core/Text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

namespace zkt {

namespace {

struct IconvClose {
    void operator()(iconv_t converter) const { iconv_close(converter); }
};
using IconvPtr = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvClose>;

constexpr const char *CodePageName = "WINDOWS-1250";

// The UTF-8 character that starts valid text, with its code point, for a message.
std::string DescribeCharacter(std::string_view text)
{
    char32_t codePoint = 0;
    const std::size_t length = std::max<std::size_t>(DecodeUtf8(text, codePoint), 1);
    char number[16];
    std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(codePoint));
    return "\"" + std::string(text.substr(0, length)) + "\" (" + number + ")";
}

IconvPtr OpenConverter(const char *to, const char *from)
{
    const iconv_t opened = iconv_open(to, from);
    if (opened == reinterpret_cast<iconv_t>(-1))
        throw Error(std::string("Cannot convert from ") + from + " to " + to + ": " +
                    std::strerror(errno));
    return IconvPtr(opened);
}

// One text through iconv into a buffer set up once for all of it.
class Conversion {
  public:
    // widening: the most bytes one input byte can become.
    Conversion(const char *to, const char *from, std::string_view input, std::size_t widening)
        : FConverter(OpenConverter(to, from)), FOutput(input.size() * widening, '\0'),
          FIn(const_cast<char *>(input.data())), FInLeft(input.size()), FOut(FOutput.data()),
          FOutLeft(FOutput.size())
    {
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
    // Passes over count input bytes, writing stand-in in their place.
    void Substitute(std::size_t count, char standIn)
    {
        *FOut++ = standIn;
        --FOutLeft;
        FIn += count;
        FInLeft -= count;
    }
    std::string Result()
    {
        FOutput.resize(FOutput.size() - FOutLeft);
        return std::move(FOutput);
    }

  private:
    IconvPtr FConverter;
    std::string FOutput;
    char *FIn;
    std::size_t FInLeft;
    char *FOut;
    std::size_t FOutLeft;
};

// The bytes form encoding leaves as they are.
bool IsKeptByte(unsigned char byte)
{
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= 'a' && byte <= 'z') || byte == '*' || byte == '-' || byte == '.' ||
           byte == '@' || byte == '_';
}

} // namespace

std::string ToWindows1250Lenient(std::string_view utf8)
{
    Conversion conversion(CodePageName, "UTF-8", utf8, 1);
    while (conversion.Run() != 0) {
        // EILSEQ or EINVAL: one stand-in for the character that cannot go over.
        const std::string_view rest = conversion.Rest();
        std::size_t skip =
            std::min(Utf8SequenceLength(static_cast<unsigned char>(rest.front())), rest.size());
        if (!IsValidUtf8(rest.substr(0, skip)))
            skip = 1;
        conversion.Substitute(skip, '?');
    }
    return conversion.Result();
}

std::string Iso8859_2ToUtf8(std::string_view bytes)
{
    Conversion conversion("UTF-8", "ISO-8859-2", bytes, 3);
    if (const int error = conversion.Run())
        throw Error(std::string("Cannot convert from ISO-8859-2: ") + std::strerror(error));
    return conversion.Result();
}

namespace {

// UTF-8 to a single-byte code page; a character it cannot hold throws.
std::string ToSingleByte(std::string_view utf8, const char *codePage, const char *shownName)
{
    if (!IsValidUtf8(utf8))
        throw Error(std::string("The text is not valid UTF-8 and cannot be converted to ") +
                    shownName + ".");
    // Every UTF-8 sequence becomes at most one byte.
    Conversion conversion(codePage, "UTF-8", utf8, 1);
    if (const int error = conversion.Run()) {
        if (error == EILSEQ)
            throw Error("The character " + DescribeCharacter(conversion.Rest()) + " has no " +
                        shownName + " form.");
        throw Error(std::string("Cannot convert to ") + shownName + ": " + std::strerror(error));
    }
    return conversion.Result();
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
    Conversion conversion("UTF-8", CodePageName, bytes, 3);
    if (conversion.Run() != 0) {
        char number[8];
        std::snprintf(number, sizeof number, "0x%02X",
                      static_cast<unsigned>(static_cast<unsigned char>(conversion.Rest().front())));
        throw Error(std::string("The byte ") + number + " has no meaning in Windows-1250.");
    }
    return conversion.Result();
}

std::string UrlEncode(std::string_view utf8)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : ToWindows1250(utf8)) {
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

} // namespace zkt
