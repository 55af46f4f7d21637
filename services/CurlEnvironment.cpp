/*
 * Works out from the environment which certificate file a call uses and which proxy applies to an
 * address. EnvironmentProxyNote splits the address with libcurl's URL parser, lets the no-proxy
 * list rule the host out first, then reports the first proxy variable that has a value. It only
 * words a note and sets nothing on a transfer.
 */
#include "services/CurlEnvironment.h"

#include "core/Text.h"
#include "services/CurlHandles.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <vector>

namespace zkt {

namespace {

// A variable's value; unset and empty are alike, as for libcurl.
std::optional<std::string> Variable(const std::string &name)
{
    const char *value = std::getenv(name.c_str());
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

std::string UrlPart(CURLU *url, CURLUPart part)
{
    // Stays null when the part is absent; otherwise libcurl allocates it, and it must go back
    // through curl_free.
    char *text = nullptr;
    if (Curl().curl_url_get(url, part, &text, 0) != CURLUE_OK)
        return {};
    const CurlTextPtr owner(text);
    return text;
}

// ASCII only: scheme names are.
std::string InCase(std::string text, bool upper)
{
    for (char &c : text)
        c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                    : std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool NoProxyNames(const std::string &list, const std::string &host)
{
    std::string_view rest = list;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        std::string_view entry = Trim(rest.substr(0, comma), " \t");
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (entry == "*")
            return true;
        if (entry.starts_with('.'))
            entry.remove_prefix(1);
        // An empty entry, from "a,,b" or a lone ".", would otherwise match a host that ends in a
        // dot.
        if (entry.empty())
            continue;
        if (SameText(host, entry))
            return true;
        if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
            SameText(std::string_view(host).substr(host.size() - entry.size()), entry))
            return true;
    }
    return false;
}

} // namespace

std::string CertificateAuthorityFile(const std::string &given)
{
    if (!given.empty())
        return given;
    // The file itself is not looked at, so a wrong path is returned rather than passed over for
    // the next variable.
    for (const char *name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"})
        if (const auto file = Variable(name))
            return *file;
    return {};
}

std::string EnvironmentProxyNote(const std::string &address)
{
    const CurlUrlPtr url(Curl().curl_url());
    if (!url || Curl().curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        return {};
    const std::string scheme = InCase(UrlPart(url.get(), CURLUPART_SCHEME), false);
    std::string host = UrlPart(url.get(), CURLUPART_HOST);
    // An IPv6 host comes in brackets: [::1] becomes ::1, to compare with a list entry written
    // without them.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);

    for (const char *name : {"no_proxy", "NO_PROXY"})
        if (const auto list = Variable(name)) {
            if (NoProxyNames(*list, host))
                return {};
            // The first list with a value decides alone; NO_PROXY is not read after a non-empty
            // no_proxy.
            break;
        }
    // libcurl reads http_proxy in lower case only: HTTP_PROXY may come from a
    // web server's request header.
    std::vector<std::string> names = {scheme + "_proxy"};
    if (scheme != "http")
        names.push_back(InCase(scheme, true) + "_PROXY");
    names.insert(names.end(), {"all_proxy", "ALL_PROXY"});
    for (const auto &name : names)
        if (const auto proxy = Variable(name))
            return " - proxy:" + *proxy + " (" + name + ")";
    return {};
}

} // namespace zkt
