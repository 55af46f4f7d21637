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

} // namespace zkt
