#include "services/THTTPReqResp.h"

#include "core/Error.h"
#include "core/Text.h"

#include "services/CallCancel.h"
#include "services/CurlEnvironment.h"
#include "services/CurlHandles.h"
#include "services/FiberTransfers.h"

namespace zkt {

namespace {

// The body and the header facts of one exchange, gathered by libcurl's callbacks.
class CurlExchange : public HttpExchange {
  public:
    long status = 0;
    std::string statusLine;
    std::string statusText;
    std::string contentType;
    std::string body;
    bool tooLarge = false;
};

std::size_t TakeBody(char *data, std::size_t size, std::size_t count, void *user)
{
    auto &exchange = *static_cast<CurlExchange *>(user);
    const std::size_t length = size * count;
    if (length > MaxResponseBytes - exchange.body.size()) {
        exchange.tooLarge = true;
        return 0; // libcurl ends the transfer here
    }
    exchange.body.append(data, length);
    return length;
}

std::size_t TakeHeader(char *data, std::size_t size, std::size_t count, void *user)
{
    // The status line of the last response (after any 1xx) carries the reason phrase.
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        auto &exchange = *static_cast<CurlExchange *>(user);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        exchange.statusLine = line;
        const auto firstBlank = line.find(' ');
        const auto secondBlank =
            firstBlank == std::string_view::npos ? firstBlank : line.find(' ', firstBlank + 1);
        exchange.statusText = secondBlank == std::string_view::npos
                                  ? std::string()
                                  : std::string(line.substr(secondBlank + 1));
    }
    return size * count;
}

// libcurl asks while it connects, sends and waits, at least about once a second.
int CheckCancel(void *cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const CallCancel *>(cancel)->IsCancelled() ? 1 : 0;
}

// The keepalive probes of a long wait: the first after a minute of silence.
constexpr long KeepAliveIdleSeconds = 60;
constexpr long KeepAliveIntervalSeconds = 30;

void ApplySettings(CURL *curl, const TransportSettings &settings, const std::string &caFile)
{
    Curl().curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                            static_cast<long>(settings.connectTimeout.count()));
    Curl().curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout.count()));
    Curl().curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, settings.keepAlive ? 1L : 0L);
    Curl().curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, KeepAliveIdleSeconds);
    Curl().curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, KeepAliveIntervalSeconds);
    Curl().curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.empty() ? nullptr : caFile.c_str());
    if (settings.cancel) {
        Curl().curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CheckCancel);
        Curl().curl_easy_setopt(curl, CURLOPT_XFERINFODATA, settings.cancel);
        Curl().curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    } else {
        Curl().curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    }
}

std::string_view MediaType(std::string_view contentType)
{
    contentType = contentType.substr(0, contentType.find(';'));
    while (!contentType.empty() && contentType.back() == ' ')
        contentType.remove_suffix(1);
    while (!contentType.empty() && contentType.front() == ' ')
        contentType.remove_prefix(1);
    return contentType;
}

} // namespace

// The easy handle keeps its connection open between calls of one address, in
// the connection cache of the multi handle it runs on.
struct THTTPReqResp::Connection {
    CurlPtr curl;
    CurlListPtr headers;
    CurlMultiPtr multi;
    char errorText[CURL_ERROR_SIZE] = {};
    // The settings stay on the handle from one call to the next: a client
    // sending thousands of calls would set them again for nothing.
    bool settingsApplied = false;
};

namespace {

// One transfer on the connection's multi handle. libcurl's own loop asks the
// progress callback about once a second while it waits; this one looks at
// the cancel flag every CancelCheckInterval, so a cancelled call ends at once.
CURLcode Perform(CURL *curl, CURLM *multi, const CallCancel *cancel)
{
    if (cancel && cancel->IsCancelled())
        return CURLE_ABORTED_BY_CALLBACK;
    // A fiber among others on its thread (zkt load's clients) waits on their
    // shared multi handle, so one wake-up serves every transfer that is ready.
    if (FiberTransfers *shared = FiberTransfers::OfThisThread(); shared && Fiber::Current())
        return shared->Transfer(curl);
    if (Curl().curl_multi_add_handle(multi, curl) != CURLM_OK)
        return CURLE_FAILED_INIT;
    const int wait = static_cast<int>(cancel ? CancelCheckInterval.count() : 1000);
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        int running = 0;
        if (Curl().curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        while (const CURLMsg *message = Curl().curl_multi_info_read(multi, &left))
            if (message->msg == CURLMSG_DONE) {
                result = message->data.result;
                done = true;
            }
        if (done || running == 0)
            break;
        if (cancel && cancel->IsCancelled()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (Curl().curl_multi_poll(multi, nullptr, 0, wait, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    // Removing a transfer that is still under way ends it.
    Curl().curl_multi_remove_handle(multi, curl);
    return result;
}

} // namespace

THTTPReqResp::THTTPReqResp() = default;
THTTPReqResp::~THTTPReqResp() = default;

void THTTPReqResp::SetURL(std::string url)
{
    FURL = std::move(url);
    FConnection.reset();
}

void THTTPReqResp::SetSettings(TransportSettings settings)
{
    FSettings = std::move(settings);
    if (FConnection)
        FConnection->settingsApplied = false;
}

std::string THTTPReqResp::Execute(const std::string &request)
{
    auto exchange = SendRequest(request);
    std::string response;
    ReceiveResponse(*exchange, response, false);
    return response;
}

std::unique_ptr<HttpExchange> THTTPReqResp::SendRequest(const std::string &request)
{
    FRequestSent = false;
    FStatusLine.clear();
    if (!FConnection) {
        // Not before: a transport made for a demo answer never sends, and
        // libcurl's set-up (TLS among it) is a good part of a short run.
        InitialiseCurl();
        auto connection = std::make_unique<Connection>();
        connection->curl.reset(Curl().curl_easy_init());
        connection->multi.reset(Curl().curl_multi_init());
        if (!connection->curl || !connection->multi)
            throw Error("Cannot create an HTTP session.");
        curl_slist *headers = nullptr;
        for (const std::string_view header : SoapRequestHeaders) {
            curl_slist *appended = Curl().curl_slist_append(headers, std::string(header).c_str());
            if (!appended) {
                Curl().curl_slist_free_all(headers);
                throw std::bad_alloc();
            }
            headers = appended;
        }
        connection->headers.reset(headers);
        CURL *curl = connection->curl.get();
        Curl().curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        Curl().curl_easy_setopt(curl, CURLOPT_USERAGENT, std::string(SoapUserAgent).c_str());
        Curl().curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, connection->errorText);
        Curl().curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        Curl().curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        Curl().curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, TakeBody);
        // A Content-Length past the cap is refused before any of the body comes.
        Curl().curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                                static_cast<curl_off_t>(MaxResponseBytes));
        Curl().curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, TakeHeader);
        FConnection = std::move(connection);
    }

    FResponseBytes = 0;
    FResponseStatus = 0;
    auto exchange = std::make_unique<CurlExchange>();
    CURL *curl = FConnection->curl.get();
    FConnection->errorText[0] = '\0';
    Curl().curl_easy_setopt(curl, CURLOPT_URL, FURL.c_str());
    Curl().curl_easy_setopt(curl, CURLOPT_POST, 1L);
    Curl().curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.data());
    Curl().curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                            static_cast<curl_off_t>(request.size()));
    Curl().curl_easy_setopt(curl, CURLOPT_WRITEDATA, exchange.get());
    Curl().curl_easy_setopt(curl, CURLOPT_HEADERDATA, exchange.get());
    if (!FConnection->settingsApplied) {
        ApplySettings(curl, FSettings, CertificateAuthorityFile(FSettings.caFile));
        FConnection->settingsApplied = true;
    }

    const CURLcode result = Perform(curl, FConnection->multi.get(), FSettings.cancel);
    FResponseBytes = exchange->body.size();
    FStatusLine = exchange->statusLine;
    // A byte of the request on the wire: the server may act on it, whatever comes back.
    curl_off_t uploaded = 0;
    long requestBytes = 0;
    Curl().curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    Curl().curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &requestBytes);
    FRequestSent = uploaded > 0 || requestBytes > 0;
    if (result != CURLE_OK) {
        const std::string text = exchange->tooLarge || result == CURLE_FILESIZE_EXCEEDED
                                     ? std::string(ResponseTooLargeText)
                                 : result == CURLE_ABORTED_BY_CALLBACK && FSettings.cancel
                                     ? FSettings.cancel->Reason()
                                     : CurlFailureText(FConnection->errorText, result);
        // A failed connection is not worth keeping.
        FConnection.reset();
        throw ConnectionFailure(text + " - URL:" + FURL + " - SOAPAction:" +
                                std::string(SoapActionHeaderValue) + EnvironmentProxyNote(FURL));
    }
    Curl().curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &exchange->status);
    FResponseStatus = exchange->status;
    const char *contentType = nullptr;
    Curl().curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType);
    exchange->contentType = contentType ? contentType : "";
    return exchange;
}

void THTTPReqResp::ReceiveResponse(HttpExchange &exchange, std::string &response, bool /*isGet*/)
{
    auto &answer = static_cast<CurlExchange &>(exchange);
    // A refused answer's body is handed over all the same, for whoever shows it.
    response = std::move(answer.body);
    if (answer.status >= 300 && answer.status != 500)
        throw HttpStatusFailure(answer.statusText + " (" + std::to_string(answer.status) + ") - '" +
                                FURL + "'" + EnvironmentProxyNote(FURL));
    const auto mediaType = MediaType(answer.contentType);
    if (SameText(mediaType, "text/plain") || SameText(mediaType, "text/html"))
        throw Error("Received content of invalid Content-Type setting: " + answer.contentType +
                    " - SOAP expects \"text/xml\"");
}

} // namespace zkt
