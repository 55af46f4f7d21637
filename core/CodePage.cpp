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

// The UTF-8 sequence that starts at text[0], with its code point for the message.
std::string DescribeCharacter(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text.front());
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    const std::string character(text.substr(0, length));
    char32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < character.size(); ++i)
        codePoint = (codePoint << 6) | (static_cast<unsigned char>(character[i]) & 0x3F);
    char number[16];
    std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(codePoint));
    return "\"" + character + "\" (" + number + ")";
}

IconvPtr OpenConverter(const char *to, const char *from)
{
    const iconv_t opened = iconv_open(to, from);
    if (opened == reinterpret_cast<iconv_t>(-1))
        throw Error(std::string("Cannot convert from ") + from + " to " + to + ": " +
                    std::strerror(errno));
    return IconvPtr(opened);
}

std::size_t Utf8SequenceLength(unsigned char lead)
{
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

} // namespace

std::string ToWindows1250Lenient(std::string_view utf8)
{
    const IconvPtr converter = OpenConverter(CodePageName, "UTF-8");
    std::string result(utf8.size(), '\0');
    char *in = const_cast<char *>(utf8.data());
    std::size_t inLeft = utf8.size();
    char *out = result.data();
    std::size_t outLeft = result.size();
    while (inLeft > 0) {
        if (iconv(converter.get(), &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1))
            break;
        // EILSEQ or EINVAL: one stand-in for the character that cannot go over.
        std::size_t skip = std::min(Utf8SequenceLength(static_cast<unsigned char>(*in)), inLeft);
        if (!IsValidUtf8(std::string_view(in, skip)))
            skip = 1;
        *out++ = '?';
        --outLeft;
        in += skip;
        inLeft -= skip;
    }
    result.resize(result.size() - outLeft);
    return result;
}

std::string Iso8859_2ToUtf8(std::string_view bytes)
{
    const IconvPtr converter = OpenConverter("UTF-8", "ISO-8859-2");
    std::string result(bytes.size() * 3, '\0');
    char *in = const_cast<char *>(bytes.data());
    std::size_t inLeft = bytes.size();
    char *out = result.data();
    std::size_t outLeft = result.size();
    if (iconv(converter.get(), &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1))
        throw Error(std::string("Cannot convert from ISO-8859-2: ") + std::strerror(errno));
    result.resize(result.size() - outLeft);
    return result;
}

std::string ToWindows1250(std::string_view utf8)
{
    if (!IsValidUtf8(utf8))
        throw Error("The text is not valid UTF-8 and cannot be converted to Windows-1250.");
    const iconv_t opened = iconv_open(CodePageName, "UTF-8");
    if (opened == reinterpret_cast<iconv_t>(-1))
        throw Error(std::string("Cannot convert to Windows-1250: ") + std::strerror(errno));
    const IconvPtr converter(opened);

    // Every UTF-8 sequence becomes at most one byte.
    std::string result(utf8.size(), '\0');
    char *in = const_cast<char *>(utf8.data());
    std::size_t inLeft = utf8.size();
    char *out = result.data();
    std::size_t outLeft = result.size();
    if (iconv(converter.get(), &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
        if (errno == EILSEQ)
            throw Error("The character " + DescribeCharacter(utf8.substr(utf8.size() - inLeft)) +
                        " has no Windows-1250 form.");
        throw Error(std::string("Cannot convert to Windows-1250: ") + std::strerror(errno));
    }
    result.resize(result.size() - outLeft);
    return result;
}

std::string FromWindows1250(std::string_view bytes)
{
    const iconv_t opened = iconv_open("UTF-8", CodePageName);
    if (opened == reinterpret_cast<iconv_t>(-1))
        throw Error(std::string("Cannot convert from Windows-1250: ") + std::strerror(errno));
    const IconvPtr converter(opened);

    // Every byte becomes at most three UTF-8 bytes.
    std::string result(bytes.size() * 3, '\0');
    char *in = const_cast<char *>(bytes.data());
    std::size_t inLeft = bytes.size();
    char *out = result.data();
    std::size_t outLeft = result.size();
    if (iconv(converter.get(), &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
        char number[8];
        std::snprintf(number, sizeof number, "0x%02X",
                      static_cast<unsigned>(static_cast<unsigned char>(*in)));
        throw Error(std::string("The byte ") + number + " has no meaning in Windows-1250.");
    }
    result.resize(result.size() - outLeft);
    return result;
}

} // namespace zkt
