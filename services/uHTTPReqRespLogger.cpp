#include "services/uHTTPReqRespLogger.h"

namespace zkt {

std::unique_ptr<HttpExchange> THTTPReqRespLogger::SendRequest(const std::string &request)
{
    FRequest = request;
    return THTTPReqResp::SendRequest(request);
}

void THTTPReqRespLogger::ReceiveResponse(HttpExchange &exchange, std::string &response, bool isGet)
{
    THTTPReqResp::ReceiveResponse(exchange, response, isGet);
    FResponse = response;
}

THTTPReqRespLogger &InstallCapturingTransport(THTTPRIO &proxy)
{
    auto transport = std::make_unique<THTTPReqRespLogger>();
    THTTPReqRespLogger &capture = *transport;
    proxy.SetTransport(std::move(transport));
    return capture;
}

} // namespace zkt
