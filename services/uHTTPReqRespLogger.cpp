/*
 * Keeps a copy of each request before it is posted and of each body after it is read, leaving the
 * exchange itself to the base transport.
 */
#include "services/uHTTPReqRespLogger.h"

namespace zkt {

std::unique_ptr<HttpExchange> THTTPReqRespLogger::SendRequest(const std::string &request)
{
    FRequest = request;
    return THTTPReqResp::SendRequest(request);
}

void THTTPReqRespLogger::ReceiveResponse(HttpExchange &exchange, std::string &response, bool isGet)
{
    try {
        THTTPReqResp::ReceiveResponse(exchange, response, isGet);
    } catch (...) {
        // An HTTP error's body is what came back: the panes show it.
        FResponse = response;
        throw;
    }
    FResponse = response;
}

THTTPReqRespLogger &InstallCapturingTransport(THTTPRIO &proxy)
{
    auto transport = std::make_unique<THTTPReqRespLogger>();
    // Taken before the move empties the pointer; the object keeps its place on the heap.
    THTTPReqRespLogger &capture = *transport;
    proxy.SetTransport(std::move(transport));
    return capture;
}

} // namespace zkt
