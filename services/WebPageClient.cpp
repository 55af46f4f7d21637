/*
 * Fetches one page per call on a libcurl handle that lives just as long as the call, so no
 * connection or option carries over to the next. Both public functions end in Fetch, where a form
 * pointer makes the request a POST and null leaves it a GET. The body gathers in the page while
 * the transfer runs, and the status is added once it has succeeded.
 */
#include "services/WebPageClient.h"

#include "core/Error.h"
#include "services/CurlEnvironment.h"
#include "services/CurlHandles.h"

namespace zkt {

namespace {

std::size_t TakeBody(char *data, std::size_t size, std::size_t count, void *user)
{
    static_cast<std::string *>(user)->append(data, size * count);
    return size * count;
}

// Names and values are escaped separately, so the separators stay unambiguous: a = "x y" and b =
// "1&2" give "a=x%20y&b=1%262".
std::string FormEncoded(CURL *curl, const FormFields &fields)
{
    const auto escaped = [curl](const std::string &text) {
        const CurlTextPtr escaped(
            Curl().curl_easy_escape(curl, text.data(), static_cast<int>(text.size())));
        if (!escaped)
            throw std::bad_alloc();
        return std::string(escaped.get());
    };
    std::string body;
    for (const auto &[name, value] : fields) {
        if (!body.empty())
            body += '&';
        body += escaped(name) + "=" + escaped(value);
    }
    return body;
}

WebPage Fetch(const std::string &url, const FormFields *form)
{
    InitialiseCurl();
    const CurlPtr curl(Curl().curl_easy_init());
    if (!curl)
        throw Error("Cannot create an HTTP session.");
    char errorText[CURL_ERROR_SIZE] = {};
    WebPage page;
    // Declared outside the form branch because CURLOPT_POSTFIELDS keeps only the pointer: the text
    // must live until the transfer has ended.
    std::string body;
    Curl().curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    Curl().curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorText);
    Curl().curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    Curl().curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    Curl().curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, TakeBody);
    Curl().curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &page.body);
    const std::string caFile = CertificateAuthorityFile({});
    // With no file named, the option is left alone and libcurl's default authorities apply.
    if (!caFile.empty())
        Curl().curl_easy_setopt(curl.get(), CURLOPT_CAINFO, caFile.c_str());
    if (form) {
        body = FormEncoded(curl.get(), *form);
        Curl().curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
        Curl().curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                                static_cast<curl_off_t>(body.size()));
    }
    const CURLcode result = Curl().curl_easy_perform(curl.get());
    if (result != CURLE_OK) {
        throw Error(CurlFailureText(errorText, result) + " - URL:" + url);
    }
    Curl().curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &page.status);
    return page;
}

} // namespace

WebPage GetWebPage(const std::string &url)
{
    return Fetch(url, nullptr);
}

WebPage PostWebForm(const std::string &url, const FormFields &fields)
{
    return Fetch(url, &fields);
}

} // namespace zkt
