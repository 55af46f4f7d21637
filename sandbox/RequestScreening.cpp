/*
 * Judges a request from its path, method and headers and returns either nothing or the refusal to
 * answer with. ScreenRequest first collects the headers it needs in one pass, then checks the
 * host, the path, the method, the body's framing and, for a SOAP POST, the content type; the first
 * check that fails decides the answer. Each stage relies on the ones before it, so their order
 * matters. The functions share no state, and the header values they pass around are views into the
 * request.
 */
#include "sandbox/RequestScreening.h"

#include "core/Text.h"
#include "sandbox/AdminApi.h"
#include "sandbox/SandboxServer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zkt::sandbox {

namespace {

constexpr Refusal ForeignHost = {
    403,
    "The Host header names no address of this machine; the sandbox listens on a loopback "
    "address and answers only requests addressed to it.\n",
    "refused: Host"};
constexpr Refusal NoSuchPath = {404, "", "refused: path"}; // the error handler's text
constexpr Refusal WrongMethod = {
    405,
    "The sandbox takes POST on its SOAP endpoints (GET with ?wsdl for their WSDL), GET or POST "
    "on the payment page, GET on / and /metrics; the admin API under /__admin/ takes GET, POST, "
    "PUT and DELETE.\n",
    "refused: method"};
constexpr Refusal BodyOnGet = {400, "A GET request carries no body.\n", "refused: body on GET"};
constexpr Refusal NoLength = {
    411, "A request body needs a Content-Length or the chunked transfer coding.\n",
    "refused: no length"};
constexpr Refusal BadLength = {400, "The Content-Length is not one number.\n",
                               "refused: Content-Length"};
constexpr Refusal AmbiguousLength = {
    400, "A request with both Content-Length and Transfer-Encoding is ambiguous.\n",
    "refused: Content-Length and Transfer-Encoding"};
constexpr Refusal UnknownCoding = {501, "The only transfer coding taken is chunked.\n",
                                   "refused: Transfer-Encoding"};
constexpr Refusal NotXml = {415, "The SOAP endpoints take Content-Type: text/xml.\n",
                            "refused: Content-Type"};

// Goes through unsigned char because tolower is undefined for negative values, which a plain char
// above 127 can be.
std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Strips spaces and tabs at both ends and copies nothing: the result is a view into the caller's
// text. Blank text returns early, so the last line always has a real first and last position.
std::string_view Trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// True for empty text as well. ScreenBody therefore tests for an empty length itself, while
// IsLoopbackHost takes "localhost:" with an empty port.
bool AllDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool IsLoopbackIPv4(const std::string &text)
{
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

bool IsLoopbackIPv6(const std::string &text)
{
    in6_addr address{};
    if (inet_pton(AF_INET6, text.c_str(), &address) != 1)
        return false;
    // An IPv4 address mapped into IPv6 keeps its four octets in bytes 12 to 15, so byte 12 is 127
    // for ::ffff:127.0.0.1.
    return IN6_IS_ADDR_LOOPBACK(&address) ||
           (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127);
}

// Takes one trailing dot off, so "LOCALHOST." matches and "localhost.." does not.
bool IsLoopbackName(std::string_view name)
{
    std::string lower = Lower(name);
    if (lower.ends_with('.'))
        lower.pop_back(); // the fully qualified form
    return lower == "localhost" || IsLoopbackIPv4(lower);
}

enum class Endpoint { None, Soap, Page, Overview, Admin, Metrics };

// Paths are compared whole and in their exact case, except under AdminPrefix, where anything that
// follows is left to the admin API.
Endpoint EndpointOf(std::string_view path)
{
    if (path == MWAccessPath || path == KosarixPath)
        return Endpoint::Soap;
    if (path == PaymentPagePath)
        return Endpoint::Page;
    if (path == "/")
        return Endpoint::Overview;
    if (path.starts_with(AdminPrefix))
        return Endpoint::Admin;
    if (path == MetricsPath)
        return Endpoint::Metrics;
    return Endpoint::None;
}

bool Allowed(const HttpRequest &request, Endpoint endpoint)
{
    const bool reads = request.method == "GET" || request.method == "HEAD";
    switch (endpoint) {
    case Endpoint::Soap:
        // HEAD counts as a read, so it too needs the wsdl parameter here.
        return request.method == "POST" || (reads && AsksForWsdl(request.query));
    case Endpoint::Page:
        return request.method == "POST" || reads;
    case Endpoint::Overview:
    case Endpoint::Metrics:
        return reads;
    case Endpoint::Admin: // each route's method is the admin API's to judge
        return reads || request.method == "POST" || request.method == "PUT" ||
               request.method == "DELETE";
    case Endpoint::None:
        break;
    }
    return false;
}

// The headers screening reads, found in one pass over them.
struct ScreenedHeaders {
    bool foreignHost = false;
    // How many Content-Length headers came, not a size; ScreenBody refuses more than one.
    std::size_t lengths = 0;
    std::string_view length; // the first Content-Length
    std::size_t codings = 0;
    std::string_view coding; // the first Transfer-Encoding
    // Empty when no such header came, which ScreenRequest treats like an empty type. Like the
    // other views, it is valid only while the request's headers are.
    std::optional<std::string_view> contentType;
};

ScreenedHeaders ReadHeaders(const HttpRequest &request, bool loopbackOnly)
{
    ScreenedHeaders seen;
    for (const auto &[name, value] : request.headers) {
        if (SameText(name, "Host")) {
            // Once set, the flag stays set: with several Host headers, a loopback one cannot make
            // up for a foreign one.
            seen.foreignHost = seen.foreignHost || (loopbackOnly && !IsLoopbackHost(value));
        } else if (SameText(name, "Content-Length")) {
            // Keeps the first value but goes on counting, so that a repeated header is noticed.
            if (seen.lengths++ == 0)
                seen.length = value;
        } else if (SameText(name, "Transfer-Encoding")) {
            if (seen.codings++ == 0)
                seen.coding = value;
        } else if (SameText(name, "Content-Type") && !seen.contentType) {
            seen.contentType = value;
        }
    }
    return seen;
}

// The body's framing: none, chunked or a Content-Length within the limit.
std::optional<Refusal> ScreenBody(const HttpRequest &request, const ScreenedHeaders &headers,
                                  Endpoint endpoint)
{
    const bool hasLength = headers.lengths > 0;
    const bool hasCoding = headers.codings > 0;
    if (request.method != "POST" && request.method != "PUT") {
        // Some clients say "Content-Length: 0" on every request.
        const bool announcesBody = hasCoding || (hasLength && Trimmed(headers.length) != "0");
        // Applies to whatever is neither POST nor PUT, so HEAD and DELETE with a body get this
        // refusal too.
        return announcesBody ? std::optional(BodyOnGet) : std::nullopt;
    }
    // POST /__admin/reset comes without a body, and curl -X POST says nothing of
    // one: a request without a length has none.
    if (!hasLength && !hasCoding)
        return endpoint == Endpoint::Admin ? std::nullopt : std::optional(NoLength);
    // The two headers could give the body two different ends, so neither is preferred.
    if (hasLength && hasCoding)
        return AmbiguousLength;
    // The whole value is compared, so a list such as "gzip, chunked" is refused like any other
    // coding.
    if (hasCoding)
        return headers.codings == 1 && Lower(Trimmed(headers.coding)) == "chunked"
                   ? std::nullopt
                   : std::optional(UnknownCoding);
    const std::string_view text = Trimmed(headers.length);
    // Signs, inner spaces and lists such as "5, 5" fail the digit test.
    if (headers.lengths != 1 || text.empty() || !AllDigits(text))
        return BadLength;
    // Twenty nines do not fit in 64 bits, so from_chars reports an error and the request is
    // refused as too large, not as malformed. A length equal to the limit passes.
    std::size_t length = 0;
    // All digits: only too many of them can fail.
    if (std::from_chars(text.data(), text.data() + text.size(), length).ec != std::errc() ||
        length > MaxRequestBodyBytes)
        return BodyTooLarge;
    return std::nullopt;
}

} // namespace

// Walks the parameters and compares the name before "=". In "a=1&WSDL=x" the first name is "a";
// four characters are dropped, and the next name, "WSDL", matches.
bool AsksForWsdl(std::string_view query)
{
    while (!query.empty()) {
        const auto end = std::min(query.find('&'), query.size());
        const std::string_view parameter = query.substr(0, end);
        if (SameText(parameter.substr(0, parameter.find('=')), "wsdl"))
            return true;
        // The bound matters at the last parameter, where end is already the size: remove_prefix
        // past the end is undefined.
        query.remove_prefix(std::min(end + 1, query.size()));
    }
    return false;
}

// Takes a bare address, so "::1" counts here, without the brackets that IsLoopbackHost demands.
bool IsLoopbackAddress(std::string_view address)
{
    const std::string text(address);
    return IsLoopbackName(text) || IsLoopbackIPv6(text);
}

// Splits off the port before judging the name. "[::1]:8080" gives the address "::1" and the rest
// ":8080"; "localhost:8080" is cut at position 9. A bare "::1" is cut at its first colon, and the
// ":1" left over is not a port, so it is refused.
bool IsLoopbackHost(std::string_view host)
{
    host = Trimmed(host);
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos)
            return false;
        const auto rest = host.substr(close + 1);
        return (rest.empty() || (rest.starts_with(':') && AllDigits(rest.substr(1)))) &&
               IsLoopbackIPv6(std::string(host.substr(1, close - 1)));
    }
    const auto colon = host.find(':');
    if (colon != std::string_view::npos) {
        if (!AllDigits(host.substr(colon + 1)))
            return false; // a second colon too: an IPv6 address needs its brackets
        host = host.substr(0, colon);
    }
    return !host.empty() && IsLoopbackName(host);
}

std::optional<Refusal> ScreenRequest(const HttpRequest &request, bool loopbackOnly)
{
    const ScreenedHeaders headers = ReadHeaders(request, loopbackOnly);
    // Comes first, so a foreign host gets the same answer whatever path or method it asks for.
    if (headers.foreignHost)
        return ForeignHost;

    const Endpoint endpoint = EndpointOf(request.path);
    if (endpoint == Endpoint::None)
        return NoSuchPath;
    // Must precede the framing check: a POST to / without a length is then answered 405, not 411.
    if (!Allowed(request, endpoint))
        return WrongMethod;

    if (auto refusal = ScreenBody(request, headers, endpoint))
        return refusal;

    if (endpoint == Endpoint::Soap && request.method == "POST") {
        const std::string_view type = headers.contentType.value_or("");
        // Parameters after the semicolon do not count: "Text/XML; charset=utf-8" is cut to
        // "Text/XML" and lowered to match. A missing header leaves an empty type, which is
        // refused.
        if (Lower(Trimmed(type.substr(0, type.find(';')))) != "text/xml")
            return NotXml;
    }
    return std::nullopt;
}

} // namespace zkt::sandbox
