/*
 * Writes the latencies and figures of a load run as a text log, and reads such logs back into one
 * merged result. On the way out the counts are packed into zigzag numbers, given a header,
 * deflated, given a second header and turned into base64; AddDecoded undoes these steps in reverse
 * and checks sizes and cookies as it goes. LogReader takes a log line by line and adds to a
 * MergedRuns and a time span shared by all the files. An error in one file ends the whole merge.
 */
#include "load/HistogramLog.h"

#include "core/Base64.h"
#include "core/Error.h"
#include "transaction/TransactionKindNames.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <sstream>

namespace zkt::load {

namespace {

// HdrHistogram's V2 encoding: the cookie's low byte says the word size (0x10).
constexpr std::uint32_t EncodingCookie = 0x1c849303 | 0x10;
constexpr std::uint32_t CompressedEncodingCookie = 0x1c849304 | 0x10;
// Clears the word size bits, so that cookies differing only there compare equal: 0x1c849313
// becomes 0x1c849303.
constexpr std::uint32_t CookieBaseMask = ~std::uint32_t{0xf0};
constexpr int SignificantDigits = 3;
// Four fields of 4 bytes and three of 8, as Encoded writes them; the counts start right after.
constexpr std::size_t HeaderSize = 40;

// The leading # makes the line a comment to other readers, while LogReader knows its own figures
// by the whole prefix. Changing it would make logs already written count as another program's.
constexpr const char *FiguresPrefix = "#[zkt load: ";
constexpr const char *ColumnHeader =
    "\"StartTimestamp\",\"Interval_Length\",\"Interval_Max\",\"Interval_Compressed_Histogram\"";
// The Interval_Max column, as HdrHistogram's writers do, in a larger unit:
// milliseconds of our microseconds.
constexpr double MaxValueUnitRatio = 1000.0;

void PutBigEndian(std::string &bytes, std::uint64_t value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Does not check the range: the caller makes sure that size bytes are there from at on.
std::uint64_t GetBigEndian(std::string_view bytes, std::size_t at, int size)
{
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// ZigZag LEB128 as HdrHistogram writes it: seven bits a byte, the ninth byte whole.
void PutZigZag(std::string &bytes, std::int64_t signedValue)
{
    // Moves the sign to the lowest bit, so that small negative numbers stay short too: 0, -1, 1,
    // -3 become 0, 1, 2, 5. A count of 300 becomes 600 and is written as the two bytes 0xD8 0x04.
    std::uint64_t value = (static_cast<std::uint64_t>(signedValue) << 1) ^
                          static_cast<std::uint64_t>(signedValue >> 63);
    for (int i = 0; i < 8; ++i) {
        if (value >> 7 == 0) {
            bytes += static_cast<char>(value);
            return;
        }
        bytes += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    // Eight bytes have taken 56 bits; the last 8 go out whole, with no continuation bit.
    bytes += static_cast<char>(value);
}

// Reads one number and leaves at just behind it, so that calls in a row walk through the payload.
std::int64_t GetZigZag(std::string_view bytes, std::size_t &at)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 9; ++i) {
        if (at >= bytes.size())
            throw Error("the histogram ends in the middle of a count");
        const auto byte = static_cast<unsigned char>(bytes[at++]);
        if (i == 8) {
            value |= std::uint64_t{byte} << 56;
            break;
        }
        value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
        if ((byte & 0x80) == 0)
            break;
    }
    // The lowest bit is the sign: 5 gives 2 ^ -1, which is -3.
    return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

std::string Deflate(const std::string &bytes)
{
    // The most that zlib may need for this input; compress then sets size to what it wrote, and
    // the string is cut to that.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string packed(size, '\0');
    if (compress(reinterpret_cast<Bytef *>(packed.data()), &size,
                 reinterpret_cast<const Bytef *>(bytes.data()),
                 static_cast<uLong>(bytes.size())) != Z_OK)
        throw Error("Cannot compress the latency histogram.");
    packed.resize(size);
    return packed;
}

std::string Inflate(std::string_view packed)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        throw Error("zlib cannot start");
    // zlib declares its input pointer without const, but inflate only reads from it.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    std::string bytes;
    char buffer[65536];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        // Input that breaks off makes inflate return an error once it can get no further, so the
        // loop ends and the test for Z_STREAM_END below refuses it.
        status = inflate(&stream, Z_NO_FLUSH);
        bytes.append(buffer, sizeof buffer - stream.avail_out);
        // A histogram of an hour's range is some 40,000 counts: more is no histogram.
        if (bytes.size() > (std::size_t{64} << 20))
            status = Z_DATA_ERROR;
    }
    // Comes before the status is tested, so that zlib's state is released when the data is refused
    // as well.
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw Error("the histogram is not deflated data");
    return bytes;
}

// The uncompressed V2 encoding of the counts.
std::string Encoded(const LatencyHistogram &histogram)
{
    std::string payload;
    const auto counts = histogram.Counts();
    for (std::size_t i = 0; i < counts.size();) {
        if (counts[i] != 0) {
            PutZigZag(payload, static_cast<std::int64_t>(counts[i++]));
            continue;
        }
        std::int64_t zeros = 0;
        while (i < counts.size() && counts[i] == 0) {
            ++zeros;
            ++i;
        }
        // A run of two or more zeros is stored as its negated length, a single zero as a plain 0.
        // The counts 5, 0, 0, 0, 2 become 5, -3, 2.
        PutZigZag(payload, zeros > 1 ? -zeros : 0);
    }
    std::string bytes;
    // AddDecoded reads these fields by fixed offsets (0, 4, 8, 12 and 16), so their order and
    // sizes must change in both places together. It does not read the last two.
    PutBigEndian(bytes, EncodingCookie, 4);
    PutBigEndian(bytes, payload.size(), 4);
    PutBigEndian(bytes, 0, 4); // normalizing index offset
    PutBigEndian(bytes, SignificantDigits, 4);
    PutBigEndian(bytes, 1, 8); // lowest discernible value
    PutBigEndian(bytes, LatencyHistogram::HighestTrackable, 8);
    PutBigEndian(bytes, std::bit_cast<std::uint64_t>(1.0), 8); // integer to double ratio
    return bytes + payload;
}

std::string CompressedBase64(const LatencyHistogram &histogram)
{
    const std::string packed = Deflate(Encoded(histogram));
    std::string bytes;
    // The outer header has its own cookie and the deflated size; the size before deflating stands
    // only in the inner header.
    PutBigEndian(bytes, CompressedEncodingCookie, 4);
    PutBigEndian(bytes, packed.size(), 4);
    return Base64Encode(bytes + packed);
}

// A histogram of another layout (other significant digits or lowest value):
// each of its counts at the lowest value it stands for.
struct Layout {
    int unitMagnitude = 0;
    int subBucketHalfCountMagnitude = 10;

    Layout(std::uint64_t lowest, int digits)
    {
        // Must come first, as the bit widths and the power below count on these ranges.
        if (lowest < 1 || digits < 0 || digits > 5)
            throw Error("the histogram's precision is not one HdrHistogram writes");
        unitMagnitude = std::bit_width(lowest) - 1;
        // Three digits ask for single steps up to 2000, which rounds up to 2048 sub-buckets, so
        // the half count is 1024 and its magnitude 10.
        const auto largestSingleUnit = 2 * static_cast<std::uint64_t>(std::pow(10, digits));
        const int subBucketCountMagnitude = std::bit_width(largestSingleUnit - 1);
        subBucketHalfCountMagnitude = std::max(subBucketCountMagnitude, 1) - 1;
    }
    std::uint64_t LowestAt(std::size_t index) const
    {
        const std::uint64_t halfCount = std::uint64_t{1} << subBucketHalfCountMagnitude;
        // With 1024 as the half count and a lowest value of 1, index 2048 is bucket 1, sub-bucket
        // 1024, so its lowest value is 2048. The first half of the indexes comes out as bucket -1
        // and is moved back to bucket 0, where index 5 stands for 5.
        std::int64_t bucket = static_cast<std::int64_t>(index >> subBucketHalfCountMagnitude) - 1;
        std::uint64_t subBucket = (index & (halfCount - 1)) + halfCount;
        if (bucket < 0) {
            subBucket -= halfCount;
            bucket = 0;
        }
        const auto shift = bucket + unitMagnitude;
        // Tested before the shift, which would otherwise lose the high bits; the test of shift
        // stands first because the second one shifts by it as well.
        if (shift >= 63 || subBucket > (std::numeric_limits<std::uint64_t>::max() >> shift))
            throw Error("a count of the histogram lies beyond any value");
        return subBucket << shift;
    }
};

void AddDecoded(LatencyHistogram &histogram, const std::string &base64)
{
    const auto bytes = Base64Decode(base64);
    // Eight bytes hold the outer cookie and size. Without this test the subtraction in the size
    // test below could wrap around.
    if (!bytes || bytes->size() < 8)
        throw Error("the histogram is not base64 of HdrHistogram's compressed encoding");
    const auto cookie = static_cast<std::uint32_t>(GetBigEndian(*bytes, 0, 4));
    if ((cookie & CookieBaseMask) != (CompressedEncodingCookie & CookieBaseMask))
        throw Error("the histogram is not in HdrHistogram's compressed V2 encoding");
    const auto packedSize = GetBigEndian(*bytes, 4, 4);
    if (packedSize > bytes->size() - 8)
        throw Error("the histogram is shorter than it says");
    const std::string encoded = Inflate(std::string_view(*bytes).substr(8, packedSize));
    // The header must be complete before its fields are read, and the later subtraction of
    // HeaderSize relies on it too.
    if (encoded.size() < HeaderSize ||
        (GetBigEndian(encoded, 0, 4) & CookieBaseMask) != (EncodingCookie & CookieBaseMask))
        throw Error("the histogram is not in HdrHistogram's V2 encoding");
    const auto payloadSize = GetBigEndian(encoded, 4, 4);
    if (GetBigEndian(encoded, 8, 4) != 0)
        throw Error("a shifted histogram (normalizing index offset) is not taken");
    const Layout layout(GetBigEndian(encoded, 16, 8),
                        static_cast<int>(GetBigEndian(encoded, 12, 4)));
    if (payloadSize > encoded.size() - HeaderSize)
        throw Error("the histogram is shorter than it says");
    const std::string_view payload = std::string_view(encoded).substr(HeaderSize, payloadSize);
    std::size_t index = 0;
    for (std::size_t at = 0; at < payload.size();) {
        const std::int64_t count = GetZigZag(payload, at);
        if (count < 0) {
            // A negative number skips that many empty counts: 5, -3, 2 puts 5 at index 0 and 2 at
            // index 4.
            index += static_cast<std::size_t>(-count);
            continue;
        }
        // A single 0 also comes through here: RecordCount ignores it, but the index must still
        // move on.
        histogram.RecordCount(layout.LowestAt(index++), static_cast<std::uint64_t>(count));
    }
}

// Three decimals keep milliseconds in a time in seconds, and whole microseconds in a maximum in
// milliseconds: 1234567 µs is written as 1234.567 and reads back unchanged.
std::string Fixed(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

std::string FiguresLine(const LoadSettings &settings, const LoadResult &result)
{
    nlohmann::ordered_json figures;
    figures["kind"] = std::string(TransactionKindName(settings.kind));
    figures["road"] = settings.road == Road::Direct ? "direct" : "indirect";
    figures["clients"] = settings.clients;
    figures["requests"] = result.requests;
    // One triple of class name, reason and count for each reason; AddFigures reads them by
    // position.
    nlohmann::ordered_json reasons = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < ErrorClassCount; ++i)
        for (const auto &[reason, count] : result.errorReasons[i])
            reasons.push_back(
                {std::string(ErrorClassName(static_cast<ErrorClass>(i))), reason, count});
    figures["error_reasons"] = reasons;
    figures["seconds"] = result.seconds;
    figures["interrupted"] = result.interrupted;
    // This key and rate_held are left out when there is nothing to tell, and AddFigures accepts a
    // log without them.
    if (!result.firstConnectionError.empty())
        figures["first_connection_error"] = result.firstConnectionError;
    if (result.rateHeld)
        figures["rate_held"] = *result.rateHeld;
    // The dump has no line breaks, and those inside a reason are escaped, so the figures stay on
    // the one line the reader expects. Bytes that are not valid UTF-8 are replaced, as the default
    // would throw.
    return FiguresPrefix + figures.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           "]\n";
}

std::optional<ErrorClass> ErrorClassNamed(const std::string &name)
{
    for (std::size_t i = 0; i < ErrorClassCount; ++i)
        if (ErrorClassName(static_cast<ErrorClass>(i)) == name)
            return static_cast<ErrorClass>(i);
    return std::nullopt;
}

// One log's intervals and figures, added to merged.
struct LogReader {
    // References to the variables of MergeHistogramLogs, so that the files add to the same result;
    // the reader must not outlive them.
    MergedRuns &merged;
    double &first; // seconds since the epoch
    double &last;

    void Read(const HistogramLogFile &file)
    {
        std::istringstream lines(file.text);
        // Stays 0 in a log without a StartTime line, whose interval starts are then taken as
        // seconds since the epoch themselves.
        double startTime = 0;
        bool figuresRead = false;
        std::uint64_t latencies = 0;
        int number = 0;
        for (std::string line; std::getline(lines, line);) {
            ++number;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Wraps whatever the parsing throws, bad numbers and bad JSON included, so that the
            // message names the file and line.
            try {
                // Has to stand before the general test for #, which would pass over the figures as
                // a comment.
                if (line.starts_with(FiguresPrefix)) {
                    AddFigures(line.substr(std::strlen(FiguresPrefix)));
                    figuresRead = true;
                } else if (line.starts_with("#[StartTime: ")) {
                    // The number starts after the 13 characters of the prefix, and stod stops at
                    // the blank behind it, so the date is not parsed.
                    startTime = std::stod(line.substr(13));
                } else if (line.empty() || line.starts_with("#") ||
                           line.starts_with("\"StartTimestamp\"")) {
                    continue;
                } else {
                    latencies += AddInterval(line, startTime);
                }
            } catch (const std::exception &error) {
                throw Error("\"" + file.name + "\", line " + std::to_string(number) +
                            ": not an HdrHistogram log line: " + error.what() + ".");
            }
        }
        // A run that recorded no latency is still accepted when its figures were read, since its
        // errors count.
        if (latencies == 0 && !figuresRead)
            throw Error("\"" + file.name + "\" holds no HdrHistogram interval.");
        // A log of another program: its latencies are its answered requests.
        if (!figuresRead) {
            merged.result.requests += latencies;
            merged.result.successes += latencies;
        }
    }

    std::uint64_t AddInterval(std::string line, double startTime)
    {
        // An optional tag stands before the first comma; it is cut off so that the columns keep
        // their places.
        if (line.starts_with("Tag="))
            line.erase(0, line.find(',') + 1);
        std::vector<std::string> fields;
        std::istringstream columns(line);
        for (std::string field; std::getline(columns, field, ',');)
            fields.push_back(field);
        if (fields.size() != 4)
            throw Error("an interval line has four columns");
        const double start = startTime + std::stod(fields[0]);
        const double length = std::stod(fields[1]);
        // A histogram of its own, because RaiseMax has to compare with the maximum of this
        // interval, not with that of the runs merged so far.
        LatencyHistogram interval;
        AddDecoded(interval, fields[3]);
        // The decoded counts sit at the lowest value of their step, so a maximum of 5001 µs comes
        // back as 5000; the column's 5.001 ms restores it.
        interval.RaiseMax(
            static_cast<std::uint64_t>(std::llround(std::stod(fields[2]) * MaxValueUnitRatio)));
        merged.result.latency.Add(interval);
        ++merged.runs;
        first = std::min(first, start);
        last = std::max(last, start + length);
        return interval.Count();
    }

    void AddFigures(const std::string &text)
    {
        // Cuts at the last bracket, the one that closes the comment, as the JSON has brackets of
        // its own in error_reasons.
        const auto figures = nlohmann::json::parse(text.substr(0, text.rfind(']')));
        LoadResult &result = merged.result;
        // The first figures read fix the kind, and later ones must match it. The road is taken
        // from the first and not compared.
        if (!merged.settings) {
            LoadSettings settings;
            const auto kind = ParseTransactionKind(figures.at("kind").get<std::string>());
            if (!kind)
                throw Error("an unknown kind");
            settings.kind = *kind;
            settings.road = figures.at("road") == "direct" ? Road::Direct : Road::Indirect;
            // Starts from 0 because the clients of every log, this one included, are added below.
            settings.clients = 0;
            merged.settings = settings;
        } else if (std::string(TransactionKindName(merged.settings->kind)) != figures.at("kind")) {
            throw Error("a run of " + figures.at("kind").get<std::string>() + " among runs of " +
                        std::string(TransactionKindName(merged.settings->kind)));
        }
        merged.settings->clients += figures.at("clients").get<int>();
        result.requests += figures.at("requests").get<std::uint64_t>();
        std::uint64_t errors = 0;
        for (const auto &reason : figures.at("error_reasons")) {
            const auto errorClass = ErrorClassNamed(reason.at(0).get<std::string>());
            if (!errorClass)
                throw Error("an unknown error class");
            result.CountReason(*errorClass, reason.at(1).get<std::string>(),
                               reason.at(2).get<std::uint64_t>());
            errors += reason.at(2).get<std::uint64_t>();
        }
        // Successes are not in the log but follow from it: 1000 requests with reasons counted 7
        // and 3 leave 990.
        result.successes += figures.at("requests").get<std::uint64_t>() - errors;
        result.interrupted = result.interrupted || figures.value("interrupted", false);
        if (result.firstConnectionError.empty())
            result.firstConnectionError = figures.value("first_connection_error", "");
        // One run that missed its rate makes the merged result false; a log without the key
        // changes nothing, and with no such key at all the result stays unset.
        if (figures.contains("rate_held"))
            result.rateHeld = result.rateHeld.value_or(true) && figures.at("rate_held").get<bool>();
    }
};

} // namespace

std::string HistogramLogText(const LoadSettings &settings, const LoadResult &result)
{
    // Drops the fraction of a second, which matters only to the readable date; the number written
    // beside it keeps milliseconds.
    const std::time_t start = static_cast<std::time_t>(result.startedAt);
    char date[64] = "";
    std::strftime(date, sizeof date, "%a %b %d %H:%M:%S UTC %Y", std::gmtime(&start));
    std::string text = "#[zkt load " + std::string(TransactionKindName(settings.kind)) +
                       ": latencies in microseconds, from each request's intended start]\n";
    text += FiguresLine(settings, result);
    text += "#[Histogram log format version 1.3]\n";
    text += "#[StartTime: " + Fixed(result.startedAt) + " (seconds since epoch), " + date + "]\n";
    text += std::string(ColumnHeader) + "\n";
    // The run is a single interval that starts at offset 0 from StartTime and lasts the whole run.
    text += "0.000," + Fixed(result.seconds) + "," +
            Fixed(static_cast<double>(result.latency.Max()) / MaxValueUnitRatio) + "," +
            CompressedBase64(result.latency) + "\n";
    return text;
}

MergedRuns MergeHistogramLogs(const std::vector<HistogramLogFile> &files)
{
    MergedRuns merged;
    // Starting values that the first interval replaces through min and max.
    double first = std::numeric_limits<double>::max();
    double last = 0;
    LogReader reader{merged, first, last};
    for (const auto &file : files)
        reader.Read(file);
    // The span from first start to last end, gaps included: 60 s runs started at 100 and 130 give
    // 90 s, not 120. With no interval read, first still holds its starting value and must not get
    // out.
    merged.result.seconds = merged.runs > 0 ? std::max(0.0, last - first) : 0;
    merged.result.startedAt = merged.runs > 0 ? first : 0;
    return merged;
}

} // namespace zkt::load
