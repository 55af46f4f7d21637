#include "xml/Latin2Encoding.h"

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

// The code page's upper half, as iconv has it (the tests hold the two side by
// side). Written out, not asked of iconv: that would load its converter into
// every process that reads a document, a ping's among them.
constexpr Latin2Table MakeTable()
{
    Latin2Table made;
    made.upperHalf = {
        0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087,
        0x0088, 0x0089, 0x008A, 0x008B, 0x008C, 0x008D, 0x008E, 0x008F,
        0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097,
        0x0098, 0x0099, 0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F,
        0x00A0, 0x0104, 0x02D8, 0x0141, 0x00A4, 0x013D, 0x015A, 0x00A7,
        0x00A8, 0x0160, 0x015E, 0x0164, 0x0179, 0x00AD, 0x017D, 0x017B,
        0x00B0, 0x0105, 0x02DB, 0x0142, 0x00B4, 0x013E, 0x015B, 0x02C7,
        0x00B8, 0x0161, 0x015F, 0x0165, 0x017A, 0x02DD, 0x017E, 0x017C,
        0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
        0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
        0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
        0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
        0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
        0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
        0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
        0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
    };
    for (std::size_t i = 0; i < made.upperHalf.size(); ++i)
        made.bytes[made.upperHalf[i]] = static_cast<unsigned char>(0x80 + i);
    return made;
}

constexpr Latin2Table Table = MakeTable();

// libxml2's converter contract: convert what fits, tell how much of each side
// was used, return the bytes written or -2 at a character that cannot go over.
int Latin2ToUtf8(unsigned char *out, int *outLength, const unsigned char *in, int *inLength)
{
    const Latin2Table &table = Table;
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
    const Latin2Table &table = Table;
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
        // libxml2 keeps a handler it was given for the life of the process
        // and looks its own ones up before iconv.
        xmlNewCharEncodingHandler("ISO-8859-2", Latin2ToUtf8, Utf8ToLatin2);
        return true;
    }();
    (void)registered;
}

} // namespace zkt
