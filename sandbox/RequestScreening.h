#pragma once

#include "sandbox/HttpServer.h"

#include <optional>
#include <string_view>

namespace zkt::sandbox {

// Why a request is refused before its body is read.
struct Refusal {
    int status;
    std::string_view text;    // the response body
    std::string_view summary; // for the request log
};

// Checks a request's line and headers before routing, so that the sandbox
// reads no body it would not serve: the path and the method (GET on a SOAP
// endpoint only for its WSDL; on / only GET; GET, POST, PUT and DELETE under
// /__admin/), the Host header
// when the sandbox listens on a loopback address only (a web page on another
// site must not reach it through DNS rebinding), the body's framing and
// announced length, and text/xml on the SOAP endpoints (a page on another
// site can post a form cross-site, but not text/xml without asking first).
std::optional<Refusal> ScreenRequest(const HttpRequest &request, bool loopbackOnly);

// A body announced larger than MaxRequestBodyBytes.
inline constexpr Refusal BodyTooLarge = {413, "The request body is larger than 1 MiB.\n",
                                         "refused: larger than 1 MiB"};

// A GET on a SOAP endpoint that asks for its WSDL: "?wsdl", in any case.
bool AsksForWsdl(std::string_view query);

// An address to listen on that only this machine can reach: 127.0.0.0/8, ::1
// or localhost.
bool IsLoopbackAddress(std::string_view address);

// A Host header's value (name or address, with or without a port) that names
// this machine: localhost, 127.0.0.0/8 or [::1].
bool IsLoopbackHost(std::string_view host);

} // namespace zkt::sandbox
