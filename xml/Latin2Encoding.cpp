#include "xml/Latin2Encoding.h"

#include "core/CodePage.h"
#include "core/Text.h"

#include <libxml/encoding.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace zkt {

namespace {

// Every character of ISO-8859-2's upper half is below U+0300.
constexpr char32_t TableEnd = 0x300;

struct Latin2Table {
    std::array<char32_t, 128> upperHalf{};       // byte 0x80 + i
    std::array<unsigned char, TableEnd> bytes{}; // by code point; 0: none
};

// From the same conversion the rest of the engine uses, so the table and
// iconv cannot disagree.
const Latin2Table &Table()
{
    static const Latin2Table table = [] {
        Latin2Table made;
        std::string upper;
        for (int byte = 0x80; byte <= 0xFF; ++byte)
            upper += static_cast<char>(byte);
        const std::string utf8 = Iso8859_2ToUtf8(upper);
        std::string_view rest = utf8;
        for (std::size_t i = 0; i < made.upperHalf.size() && !rest.empty(); ++i) {
            char32_t c = 0;
            const std::size_t length = DecodeUtf8(rest, c);
            if (length == 0 || c >= TableEnd)
                break;
            made.upperHalf[i] = c;
            made.bytes[c] = static_cast<unsigned char>(0x80 + i);
            rest.remove_prefix(length);
        }
        return made;
    }();
    return table;
}

// libxml2's converter contract: convert what fits, tell how much of each side
// was used, return the bytes written or -2 at a character that cannot go over.
int Latin2ToUtf8(unsigned char *out, int *outLength, const unsigned char *in, int *inLength)
{
    const Latin2Table &table = Table();
    int read = 0;
    int written = 0;
    while (read < *inLength) {
        // A run of ASCII goes over as it is, as far as there is room.
        const auto ascii = static_cast<int>(AsciiPrefixLength(
            {reinterpret_cast<const char *>(in) + read,
             static_cast<std::size_t>(std::min(*inLength - read, *outLength - written))}));
        std::memcpy(out + written, in + read, static_cast<std::size_t>(ascii));
        read += ascii;
        written += ascii;
        if (read == *inLength)
            break;
        const unsigned char byte = in[read];
        if (byte < 0x80) {
            if (written + 1 > *outLength)
                break;
            out[written++] = byte;
        } else {
            if (written + 2 > *outLength)
                break;
            const char32_t c = table.upperHalf[byte - 0x80];
            out[written++] = static_cast<unsigned char>(0xC0 | (c >> 6));
            out[written++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
        ++read;
    }
    *inLength = read;
    *outLength = written;
    return written;
}

int Utf8ToLatin2(unsigned char *out, int *outLength, const unsigned char *in, int *inLength)
{
    const Latin2Table &table = Table();
    int read = 0;
    int written = 0;
    int result = 0;
    while (read < *inLength && written < *outLength) {
        if (in[read] < 0x80) {
            out[written++] = in[read++];
            continue;
        }
        const std::string_view rest(reinterpret_cast<const char *>(in) + read,
                                    static_cast<std::size_t>(*inLength - read));
        // A character cut at the end of this piece waits for the next one.
        if (Utf8SequenceLength(in[read]) > rest.size())
            break;
        char32_t c = 0;
        const std::size_t length = DecodeUtf8(rest, c);
        const unsigned char byte = length > 0 && c < TableEnd ? table.bytes[c] : 0;
        if (byte == 0) {
            result = -2;
            break;
        }
        out[written++] = byte;
        read += static_cast<int>(length);
    }
    *inLength = read;
    *outLength = written;
    return result < 0 ? result : written;
}

} // namespace

void AppendLatin2AsUtf8(std::string &out, std::string_view latin2)
{
    const std::size_t start = out.size();
    out.resize(start + 2 * latin2.size());
    int read = static_cast<int>(latin2.size());
    int written = static_cast<int>(out.size() - start);
    Latin2ToUtf8(reinterpret_cast<unsigned char *>(out.data() + start), &written,
                 reinterpret_cast<const unsigned char *>(latin2.data()), &read);
    out.resize(start + static_cast<std::size_t>(written));
}

void UseLatin2Table()
{
    static const bool registered = [] {
        Table();
        // libxml2 keeps a handler it was given for the life of the process
        // and looks its own ones up before iconv.
        xmlNewCharEncodingHandler("ISO-8859-2", Latin2ToUtf8, Utf8ToLatin2);
        return true;
    }();
    (void)registered;
}

} // namespace zkt
