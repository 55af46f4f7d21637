#pragma once

#include "services/CurlLibrary.h"

#include <memory>
#include <mutex>
#include <string>

namespace zkt {

struct CurlFree {
    void operator()(CURL *curl) const { Curl().curl_easy_cleanup(curl); }
};
using CurlPtr = std::unique_ptr<CURL, CurlFree>;

struct CurlMultiFree {
    void operator()(CURLM *multi) const { Curl().curl_multi_cleanup(multi); }
};
using CurlMultiPtr = std::unique_ptr<CURLM, CurlMultiFree>;

struct CurlListFree {
    void operator()(curl_slist *list) const { Curl().curl_slist_free_all(list); }
};
using CurlListPtr = std::unique_ptr<curl_slist, CurlListFree>;

struct CurlUrlFree {
    void operator()(CURLU *url) const { Curl().curl_url_cleanup(url); }
};
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlFree>;

struct CurlTextFree {
    void operator()(char *text) const { Curl().curl_free(text); }
};
using CurlTextPtr = std::unique_ptr<char, CurlTextFree>;

// libcurl's global set-up, once per process, before the first handle.
inline void InitialiseCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { Curl().curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What went wrong in a transfer: the error buffer's text when there is one,
// else the code's, without a line end.
inline std::string CurlFailureText(const char *errorBuffer, CURLcode code)
{
    std::string text =
        errorBuffer && errorBuffer[0] ? errorBuffer : Curl().curl_easy_strerror(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace zkt
