#pragma once

#include "services/THTTPRIO.h"
#include "services/THTTPReqResp.h"

#include <memory>
#include <string>
#include <string_view>

namespace zkt::fuzz {

// A transport that answers every call with the same body, without a socket:
// the proxy writes its request envelope and reads the body as a server's
// response, and nothing else of HTTP takes part.
class CannedTransport : public THTTPReqResp {
  public:
    explicit CannedTransport(std::string_view body) : FBody(body) {}

    std::unique_ptr<HttpExchange> SendRequest(const std::string &) override
    {
        return std::make_unique<HttpExchange>();
    }
    void ReceiveResponse(HttpExchange &, std::string &response, bool) override { response = FBody; }

  private:
    std::string FBody;
};

// A proxy whose every call is answered with body.
inline void AnswerWith(THTTPRIO &proxy, std::string_view body)
{
    proxy.SetURL("http://fuzz.invalid/service");
    proxy.SetTransport(std::make_unique<CannedTransport>(body));
}

} // namespace zkt::fuzz
