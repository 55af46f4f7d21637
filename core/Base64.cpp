#include "core/Base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace zkt {

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> DecodingTable()
{
    std::array<signed char, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(Alphabet[i])] = static_cast<signed char>(i);
    return table;
}

constexpr auto Decoding = DecodingTable();

// A symbol's six bits already in their place in a group of four (position 0
// is the first symbol); a byte that is no symbol sets the top byte, so one
// test of the or-ed group finds it.
constexpr std::array<std::array<std::uint32_t, 256>, 4> GroupTables()
{
    std::array<std::array<std::uint32_t, 256>, 4> tables{};
    for (int position = 0; position < 4; ++position)
        for (int byte = 0; byte < 256; ++byte) {
            const int digit = Decoding[static_cast<std::size_t>(byte)];
            tables[static_cast<std::size_t>(position)][static_cast<std::size_t>(byte)] =
                digit < 0 ? 0xFF000000U : static_cast<std::uint32_t>(digit) << (6 * (3 - position));
        }
    return tables;
}

constexpr auto GroupDecoding = GroupTables();

// The two symbols of every 12 bits: a group of three bytes is written with
// two look-ups.
constexpr std::array<std::array<char, 2>, 4096> SymbolPairs()
{
    std::array<std::array<char, 2>, 4096> pairs{};
    for (int i = 0; i < 4096; ++i)
        pairs[static_cast<std::size_t>(i)] = {Alphabet[i >> 6], Alphabet[i & 63]};
    return pairs;
}

constexpr auto Pairs = SymbolPairs();

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

void AppendBase64(std::string &text, std::string_view bytes)
{
    // Every workflow answer of the sandbox goes out through here: the text is
    // written in place, four symbols a group.
    const std::size_t start = text.size();
    text.resize(start + (bytes.size() + 2) / 3 * 4);
    char *out = text.data() + start;
    const auto *in = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *const whole = in + bytes.size() / 3 * 3;
    for (; in != whole; in += 3) {
        const unsigned value = in[0] << 16 | in[1] << 8 | in[2];
        std::memcpy(out, Pairs[value >> 12].data(), 2);
        std::memcpy(out + 2, Pairs[value & 4095].data(), 2);
        out += 4;
    }
    const std::size_t rest = bytes.size() % 3;
    if (rest > 0) {
        unsigned value = in[0] << 16;
        if (rest == 2)
            value |= in[1] << 8;
        out[0] = Alphabet[value >> 18 & 63];
        out[1] = Alphabet[value >> 12 & 63];
        out[2] = rest == 2 ? Alphabet[value >> 6 & 63] : '=';
        out[3] = '=';
    }
}

std::string Base64Encode(std::string_view bytes)
{
    std::string text;
    AppendBase64(text, bytes);
    return text;
}

std::optional<std::string> Base64Decode(std::string_view text)
{
    // Every answer of the middleware comes through here: its bytes are written
    // in place, four symbols at a time where no blank or padding is among them.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    char *out = bytes.data();
    unsigned value = 0;
    int bits = 0;
    int padding = 0;
    std::size_t symbols = 0;
    const char *c = text.data();
    const char *const end = c + text.size();
    const auto groups = [&] {
        while (end - c >= 4) {
            const std::uint32_t group = GroupDecoding[0][static_cast<unsigned char>(c[0])] |
                                        GroupDecoding[1][static_cast<unsigned char>(c[1])] |
                                        GroupDecoding[2][static_cast<unsigned char>(c[2])] |
                                        GroupDecoding[3][static_cast<unsigned char>(c[3])];
            if (group >> 24)
                return;
            out[0] = static_cast<char>(group >> 16);
            out[1] = static_cast<char>(group >> 8 & 0xFF);
            out[2] = static_cast<char>(group & 0xFF);
            out += 3;
            c += 4;
            symbols += 4;
        }
    };
    groups();
    while (c != end) {
        if (bits == 0 && padding == 0 && end - c >= 4) {
            const char *const before = c;
            groups();
            if (c != before)
                continue;
        }
        const char symbol = *c++;
        if (IsBlank(symbol))
            continue;
        if (symbol == '=') {
            ++padding;
            ++symbols;
            continue;
        }
        const int digit = Decoding[static_cast<unsigned char>(symbol)];
        if (digit < 0 || padding > 0)
            return std::nullopt;
        ++symbols;
        value = (value << 6) | static_cast<unsigned>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *out++ = static_cast<char>(value >> bits & 0xFF);
        }
    }
    if (symbols % 4 != 0 || padding > 2)
        return std::nullopt;
    bytes.resize(static_cast<std::size_t>(out - bytes.data()));
    return bytes;
}

} // namespace zkt
