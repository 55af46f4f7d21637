#pragma once

#include "services/THTTPRIO.h"
#include "services/THTTPReqResp.h"

#include <optional>
#include <string>

namespace zkt {

// A transport that keeps the body of the last request it posted and of the
// last response it read, byte for byte, for the raw panes.
class THTTPReqRespLogger : public THTTPReqResp {
  public:
    // The copy is taken before anything is sent, so it exists when posting fails.
    std::unique_ptr<HttpExchange> SendRequest(const std::string &request) override;
    // The copy is taken of whatever body came back, an HTTP error's too.
    void ReceiveResponse(HttpExchange &exchange, std::string &response, bool isGet) override;

    // The bytes unchanged; empty when there is none.
    std::string RequestText() const { return FRequest.value_or(std::string()); }
    std::string ResponseText() const { return FResponse.value_or(std::string()); }

  private:
    std::optional<std::string> FRequest;
    std::optional<std::string> FResponse;
};

// Gives the proxy a new capturing transport (the address carries over) and
// returns it; it lives as long as the proxy holds it.
THTTPReqRespLogger &InstallCapturingTransport(THTTPRIO &proxy);

} // namespace zkt
