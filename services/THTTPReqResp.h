#pragma once

#include "core/Error.h"

#include <memory>
#include <string>
#include <string_view>

namespace zkt {

// No answer came: the connection could not be made or broke off. The message
// is the transport's, in its usual frame.
class ConnectionFailure : public Error {
  public:
    using Error::Error;
};

// The server answered with an HTTP status the runtime does not read as SOAP.
class HttpStatusFailure : public Error {
  public:
    using Error::Error;
};

// The product text the runtime sends as User-Agent.
inline constexpr std::string_view SoapUserAgent = "ZAMKosarixTool-SOAP/3.3";
// The SOAP action of every call: empty, sent as two double quotes.
inline constexpr std::string_view SoapActionHeaderValue = "\"\"";

// An HTTP exchange posted by SendRequest and not yet read.
class HttpExchange {
  public:
    virtual ~HttpExchange() = default;
};

// The HTTP transport of a SOAP proxy, over libcurl: POSTs the envelope with
// SOAPAction "" and Content-Type text/xml. The system's proxy settings apply,
// https certificates and host names are verified, and there are no time-outs
// of its own. SendRequest and ReceiveResponse are the two steps a derived
// transport can extend.
class THTTPReqResp {
  public:
    THTTPReqResp();
    virtual ~THTTPReqResp();
    THTTPReqResp(const THTTPReqResp &) = delete;
    THTTPReqResp &operator=(const THTTPReqResp &) = delete;

    // Setting the address drops any open connection.
    void SetURL(std::string url);
    const std::string &URL() const { return FURL; }

    // Runs both steps for one call and returns the response body.
    std::string Execute(const std::string &request);

    // Posts the body. A network failure throws ConnectionFailure "<system text> -
    // URL:<address> - SOAPAction:<action>".
    virtual std::unique_ptr<HttpExchange> SendRequest(const std::string &request);
    // Reads the status and the body into response; a status of 300 or more
    // other than 500 throws HttpStatusFailure, a text/plain or text/html answer Error.
    virtual void ReceiveResponse(HttpExchange &exchange, std::string &response, bool isGet);

  private:
    struct Connection;
    std::string FURL;
    std::unique_ptr<Connection> FConnection;
};

} // namespace zkt
