#include "sandbox/SandboxServer.h"

#include "core/Error.h"
#include "core/Text.h"
#include "sandbox/Clock.h"
#include "sandbox/PaymentPage.h"
#include "sandbox/ServiceEndpoints.h"

#include <httplib.h>
#include <libxml/parser.h>

#include <cerrno>
#include <cstring>

namespace zkt::sandbox {

namespace {

// Waiting three-party payments hold a thread each (at most 16, see
// BankOptions), so the pool is larger than the two cores would suggest.
constexpr std::size_t ServerThreads = 32;
constexpr const char *SoapContentType = "text/xml; charset=utf-8";
constexpr const char *PageContentType = "text/html; charset=utf-8";
constexpr const char *TooLargeText = "The request body is larger than 1 MiB.\n";
constexpr const char *NotFoundText =
    "Nothing here. The sandbox serves POST /mwaccesspublic/services/MWAccess, POST "
    "/zamkosarix/services/ZAMKosarix and GET /webshop/fizetes.\n";

// The summary of the request the current thread handles, for the log line;
// httplib calls the logger on the handler's thread right after the handler.
thread_local std::string t_summary;

std::string HostForUrl(const std::string &bind)
{
    return bind == "0.0.0.0" || bind.empty() ? std::string("127.0.0.1") : bind;
}

} // namespace

std::string SandboxIniText(std::string_view baseUrl)
{
    const std::string base(baseUrl);
    return "[KosarixServer]\nServerAddress=" + base +
           "\nServerContext=" + std::string(KosarixPath) + "\n[ZAMServer]\nServerAddress=" + base +
           "\nServerContext=" + std::string(MWAccessPath) + "\nWebCustomerUrl=" + base +
           std::string(PaymentPagePath) + "\n";
}

SandboxServer::SandboxServer(SandboxOptions options)
    : FOptions(std::move(options)), FStore(FOptions.database),
      FVerifier(FOptions.trustCertificates),
      FBank(FStore, BankOptions{FOptions.autoPay, FOptions.payTimeout}),
      FWorkflows(FBank, FStore, FVerifier), FServer(std::make_unique<httplib::Server>())
{
    // libxml2 sets up its global state once, before the handler threads use it.
    xmlInitParser();
    FServer->new_task_queue = [] { return new httplib::ThreadPool(ServerThreads); };
    // Without it every response waits for the client's delayed ACK.
    FServer->set_tcp_nodelay(true);
    FServer->set_payload_max_length(MaxRequestBodyBytes);
    FServer->set_keep_alive_max_count(1000);
    FServer->set_keep_alive_timeout(2);
    Route();

    if (FOptions.port == 0) {
        FPort = FServer->bind_to_any_port(FOptions.bind);
    } else {
        FPort = FOptions.port;
        if (!FServer->bind_to_port(FOptions.bind, FOptions.port))
            FPort = -1;
    }
    if (FPort <= 0)
        throw Error("Cannot listen on " + FOptions.bind + ":" + std::to_string(FOptions.port) +
                    ": " + std::strerror(errno));
}

SandboxServer::~SandboxServer()
{
    Stop();
}

void SandboxServer::Route()
{
    const auto soap = [this](auto handle) {
        return [this, handle](const httplib::Request &request, httplib::Response &response) {
            const EndpointAnswer answer = handle(request.body);
            t_summary = answer.summary;
            response.status = answer.status;
            response.set_content(answer.body, SoapContentType);
        };
    };
    FServer->Post(std::string(MWAccessPath), soap([this](std::string_view body) {
                      return HandleMWAccess(FWorkflows, FOptions.multiref, body);
                  }));
    FServer->Post(std::string(KosarixPath), soap([this](std::string_view body) {
                      return HandleKosarix(FBank, FOptions.multiref, body);
                  }));

    const auto page = [this](auto handle) {
        return [this, handle](const httplib::Request &request, httplib::Response &response) {
            PageParameters parameters(request.params.begin(), request.params.end());
            PageAnswer answer;
            try {
                answer = handle(parameters);
            } catch (const std::exception &failure) {
                answer = {500, "<!DOCTYPE html>\n<p>" + HtmlEscape(failure.what()) + "</p>\n",
                          std::string("page failed: ") + failure.what()};
            }
            t_summary = answer.summary;
            response.status = answer.status;
            response.set_content(answer.html, PageContentType);
        };
    };
    FServer->Get(std::string(PaymentPagePath), page([this](const PageParameters &query) {
                     return ShowPaymentPage(FBank, query);
                 }));
    FServer->Post(std::string(PaymentPagePath), page([this](const PageParameters &form) {
                      return SubmitPaymentPage(FBank, form);
                  }));

    const httplib::Server::HandlerWithResponse plainError = [](const httplib::Request &,
                                                               httplib::Response &response) {
        if (!response.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        if (response.status == 413)
            response.set_content(TooLargeText, "text/plain; charset=utf-8");
        else if (response.status == 404)
            response.set_content(NotFoundText, "text/plain; charset=utf-8");
        else
            response.set_content("HTTP status " + std::to_string(response.status) + ".\n",
                                 "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    };
    FServer->set_error_handler(plainError);

    FServer->set_logger([this](const httplib::Request &request, const httplib::Response &response) {
        std::string line = TimeText(NowMs()) + " " + request.remote_addr + " " + request.method +
                           " " + request.path + " " + std::to_string(response.status);
        if (!t_summary.empty())
            line += " " + t_summary;
        t_summary.clear();
        Log(line);
    });
}

void SandboxServer::Log(const std::string &line)
{
    if (!FOptions.log)
        return;
    std::lock_guard lock(FLogMutex);
    *FOptions.log << line << std::endl;
}

void SandboxServer::Start()
{
    FListening = true;
    FThread = std::thread([this] { FServer->listen_after_bind(); });
    WaitUntilListening();
}

void SandboxServer::WaitUntilListening()
{
    // stop() does nothing to a server that has not begun listening yet.
    for (int i = 0; i < 5000 && !FServer->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void SandboxServer::Run()
{
    FListening = true;
    FServer->listen_after_bind();
}

void SandboxServer::Stop()
{
    if (FStopped.exchange(true))
        return;
    FBank.Stop();
    if (FListening)
        WaitUntilListening();
    FServer->stop();
    if (FThread.joinable())
        FThread.join();
}

std::string SandboxServer::Url(std::string_view path) const
{
    return "http://" + HostForUrl(FOptions.bind) + ":" + std::to_string(FPort) + std::string(path);
}

std::string SandboxServer::IniText() const
{
    return SandboxIniText(Url());
}

} // namespace zkt::sandbox
