#pragma once

#include "core/Error.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zkt {

// No answer came: the connection could not be made, broke off, timed out, was
// cancelled or brought more than a response may hold. The message is the
// transport's, in its usual frame.
class ConnectionFailure : public Error {
  public:
    using Error::Error;
};

// The server answered with an HTTP status the runtime does not read as SOAP.
class HttpStatusFailure : public Error {
  public:
    using Error::Error;
};

class CallCancel;

// How a transport calls: how long it waits, whom it trusts, what stops it.
// The defaults are the system's: no time-outs of its own.
struct TransportSettings {
    std::chrono::milliseconds connectTimeout{0}; // 0: libcurl's own
    std::chrono::milliseconds timeout{0};        // the whole exchange; 0: no limit
    bool keepAlive = false; // TCP keepalive probes, so a long wait notices a peer that is gone
    // A PEM file of the certificate authorities https servers are checked
    // against. Empty: the file CURL_CA_BUNDLE names, else SSL_CERT_FILE's, as
    // the curl tool takes them, else the system's.
    std::string caFile;
    const CallCancel *cancel = nullptr; // not owned; must outlive the calls
};

// How often a call with a CallCancel looks at it while nothing happens on the wire.
inline constexpr std::chrono::milliseconds CancelCheckInterval{50};
// The product text the runtime sends as User-Agent.
inline constexpr std::string_view SoapUserAgent = "ZAMKosarixTool-SOAP/3.3";
// The SOAP action of every call: empty, sent as two double quotes.
inline constexpr std::string_view SoapActionHeaderValue = "\"\"";
// The most a response body may hold. No answer of either service comes near
// it; a larger one fails the call, and reading stops there.
inline constexpr std::size_t MaxResponseBytes = 64 * 1024 * 1024;
inline constexpr std::string_view ResponseTooLargeText = "The response is larger than 64 MiB";
// The headers every call sends besides User-Agent, as libcurl is given them:
// "Expect:" keeps a big body from waiting for a 100 Continue.
inline constexpr std::array<std::string_view, 3> SoapRequestHeaders = {
    "Content-Type: text/xml", "SOAPAction: \"\"", "Expect:"};

// An HTTP exchange posted by SendRequest and not yet read.
class HttpExchange {
  public:
    virtual ~HttpExchange() = default;
};

// The HTTP transport of a SOAP proxy, over libcurl: POSTs the envelope with
// SOAPAction "" and Content-Type text/xml. The system's proxy settings apply,
// https certificates and host names are verified, and time-outs, trust and
// cancelling are those of its TransportSettings. SendRequest and
// ReceiveResponse are the two steps a derived transport can extend.
class THTTPReqResp {
  public:
    THTTPReqResp();
    virtual ~THTTPReqResp();
    THTTPReqResp(const THTTPReqResp &) = delete;
    THTTPReqResp &operator=(const THTTPReqResp &) = delete;

    // Setting the address drops any open connection.
    void SetURL(std::string url);
    const std::string &URL() const { return FURL; }

    // For the calls from now on.
    void SetSettings(TransportSettings settings);
    const TransportSettings &Settings() const { return FSettings; }

    // Runs both steps for one call and returns the response body.
    std::string Execute(const std::string &request);

    // The bytes of response body the last call received, also when it failed
    // after they came (an HTTP error page, a cut-off answer); 0 before any.
    std::size_t ResponseBytes() const { return FResponseBytes; }
    // The status line of the last call's response ("HTTP/1.1 503 Service
    // Unavailable"); empty when none came.
    const std::string &StatusLine() const { return FStatusLine; }
    // Whether any of the last call's request reached the wire: a server may
    // have acted on it even when no answer came back.
    bool RequestSent() const { return FRequestSent; }
    // The HTTP status of the last call's response; 0 when none came.
    long ResponseStatus() const { return FResponseStatus; }

    // Posts the body; a cancelled call ends within CancelCheckInterval, whatever
    // it waits for. A network failure, a time-out, a cancelled call and a
    // response past MaxResponseBytes throw ConnectionFailure "<system text> - URL:<address> -
    // SOAPAction:<action>" (a cancelled call's text is its CallCancel's
    // reason); when a proxy of the environment was taken,
    // " - proxy:<proxy> (<variable>)" follows.
    virtual std::unique_ptr<HttpExchange> SendRequest(const std::string &request);
    // Reads the status and the body into response; a status of 300 or more
    // other than 500 throws HttpStatusFailure, a text/plain or text/html answer
    // Error, the body being in response all the same.
    virtual void ReceiveResponse(HttpExchange &exchange, std::string &response, bool isGet);

  private:
    struct Connection;
    std::string FURL;
    TransportSettings FSettings;
    std::unique_ptr<Connection> FConnection;
    std::size_t FResponseBytes = 0;
    std::string FStatusLine;
    bool FRequestSent = false;
    long FResponseStatus = 0;
};

} // namespace zkt
