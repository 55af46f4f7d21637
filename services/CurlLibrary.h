#pragma once

#include <curl/curl.h>

namespace zkt {

// Every libcurl function the engine calls, under its own name. Which library
// fills the table is chosen when a program is linked: zkt, zkt-sandbox, the
// tests and the benchmarks link libcurl and take its functions as they are
// (CurlLibraryLinked.cpp); the window loads it at its first call
// (CurlLibraryLoaded.cpp), since most runs of the window start without ever
// calling a server, and libcurl with its TLS, LDAP and Kerberos libraries
// would be a good part of its start-up.
#define ZKT_CURL_FUNCTIONS(X)                                                                      \
    X(curl_easy_cleanup)                                                                           \
    X(curl_easy_escape)                                                                            \
    X(curl_easy_getinfo)                                                                           \
    X(curl_easy_init)                                                                              \
    X(curl_easy_perform)                                                                           \
    X(curl_easy_setopt)                                                                            \
    X(curl_easy_strerror)                                                                          \
    X(curl_free)                                                                                   \
    X(curl_global_init)                                                                            \
    X(curl_multi_add_handle)                                                                       \
    X(curl_multi_cleanup)                                                                          \
    X(curl_multi_info_read)                                                                        \
    X(curl_multi_init)                                                                             \
    X(curl_multi_perform)                                                                          \
    X(curl_multi_poll)                                                                             \
    X(curl_multi_remove_handle)                                                                    \
    X(curl_multi_setopt)                                                                           \
    X(curl_multi_socket_action)                                                                    \
    X(curl_slist_append)                                                                           \
    X(curl_slist_free_all)                                                                         \
    X(curl_url)                                                                                    \
    X(curl_url_cleanup)                                                                            \
    X(curl_url_get)                                                                                \
    X(curl_url_set)

struct CurlFunctions {
#define ZKT_CURL_POINTER(name) decltype(&::name) name = nullptr;
    ZKT_CURL_FUNCTIONS(ZKT_CURL_POINTER)
#undef ZKT_CURL_POINTER
};

// The functions. Where libcurl is loaded, the first call loads it; it throws
// Error when the library cannot be loaded or lacks a function, every time
// it is asked.
const CurlFunctions &Curl();

} // namespace zkt
