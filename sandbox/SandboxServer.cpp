#include "sandbox/SandboxServer.h"

#include "core/Error.h"
#include "core/uConfig.h"
#include "sandbox/BufferedHttpServer.h"
#include "sandbox/ClientConnection.h"
#include "sandbox/Clock.h"
#include "sandbox/OverviewPage.h"
#include "sandbox/PaymentPage.h"
#include "sandbox/RequestScreening.h"
#include "sandbox/ServiceEndpoints.h"
#include "sandbox/WsdlDocuments.h"
#include "xml/XmlNodes.h"

#include <httplib.h>
#include <libxml/parser.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace zkt::sandbox {

namespace {

// Waiting three-party payments hold a thread each (at most 16, see
// BankOptions), so the pool is larger than the two cores would suggest.
constexpr std::size_t ServerThreads = 32;
constexpr const char *SoapContentType = "text/xml; charset=utf-8";
constexpr const char *PageContentType = "text/html; charset=utf-8";
constexpr const char *PlainContentType = "text/plain; charset=utf-8";
constexpr const char *NotFoundText =
    "Nothing here. The sandbox serves POST /mwaccesspublic/services/MWAccess, POST "
    "/zamkosarix/services/ZAMKosarix (GET with ?wsdl for their WSDL), GET /webshop/fizetes "
    "and, at GET /, what it holds.\n";
// The page of what the sandbox holds shows what requests carried: no other
// site may frame it, and it loads nothing.
constexpr const char *OverviewPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:";
constexpr auto PauseSlice = std::chrono::milliseconds(50);
// How long a log line may wait in the output's buffer: one write a request
// costs more than answering it, and a reader of the log hardly notices this.
constexpr auto LogFlushInterval = std::chrono::milliseconds(200);

// The summary of the request the current thread handles, for the log line;
// httplib calls the logger on the handler's thread once the response is
// written.
thread_local std::string t_summary;
// The request was refused: its connection ends once the response is written.
// (Ending it before would cost the response: cpp-httplib writes nothing to a
// connection it cannot read from.)
thread_local bool t_endConnection = false;
// For the journal: when the request came, what it carried, the operation and
// the rule that acted; a request answered with nothing (a reset) has no status.
thread_local std::chrono::steady_clock::time_point t_started;
thread_local std::string t_requestText;
thread_local std::string t_operation;
thread_local std::string t_rule;
thread_local bool t_unanswered = false;
thread_local bool t_journalled = true;

// The first reason in OpenSSL's error queue, which is emptied.
std::string OpenSslReason()
{
    const unsigned long error = ERR_peek_error();
    const char *reason = ERR_reason_error_string(error);
    ERR_clear_error();
    return reason ? reason : "unknown reason";
}

bool UseCertificate(SSL_CTX &context, const std::string &certificate, const std::string &key,
                    std::string &failure)
{
    ERR_clear_error();
    SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(&context, certificate.c_str()) != 1) {
        failure = "Cannot use the certificate " + certificate + ": " + OpenSslReason() + ".";
        return false;
    }
    if (SSL_CTX_use_PrivateKey_file(&context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        failure = "Cannot use the key " + key + ": " + OpenSslReason() + ".";
        return false;
    }
    if (SSL_CTX_check_private_key(&context) != 1) {
        ERR_clear_error();
        failure = "The key " + key + " does not belong to the certificate " + certificate + ".";
        return false;
    }
    return true;
}

// https: a thread per connection from a pool.
class ThreadedSslServer final : public httplib::SSLServer {
  public:
    explicit ThreadedSslServer(const std::function<bool(SSL_CTX &)> &setup) : SSLServer(setup)
    {
        new_task_queue = [this] {
            WidenListenBacklog(svr_sock_);
            return new httplib::ThreadPool(ServerThreads);
        };
    }
};

// An https server with the certificate and key, or an http one without. The
// http one sends no answer before the store has committed what it tells of,
// so its handlers need not wait for their COMMITs (see SandboxStore).
std::unique_ptr<httplib::Server> NewServer(const SandboxOptions &options, SandboxStore &store)
{
    if (options.tlsCertificate.empty() && options.tlsKey.empty())
        return std::make_unique<BufferedHttpServer>(SendGate{
            .Take = [&store] { return store.TakeDeferred(); },
            .Await = [&store](std::uint64_t first,
                              std::uint64_t last) { return store.AwaitCommits(first, last); }});
    if (options.tlsCertificate.empty() || options.tlsKey.empty())
        throw TlsSetupError("https needs both a certificate (--tls-cert) and its key (--tls-key).");
    std::string failure;
    auto server = std::make_unique<ThreadedSslServer>([&](SSL_CTX &context) {
        return UseCertificate(context, options.tlsCertificate, options.tlsKey, failure);
    });
    if (!server->is_valid())
        throw TlsSetupError(failure.empty() ? "Cannot set up https: " + OpenSslReason() : failure);
    return server;
}

std::string HostForUrl(const std::string &bind)
{
    if (bind == "0.0.0.0" || bind.empty())
        return "127.0.0.1";
    if (bind == "::")
        return "[::1]";
    return bind.find(':') == std::string::npos ? bind : "[" + bind + "]";
}

// cpp-httplib's default also sets SO_REUSEPORT, with which a second sandbox
// on the same port starts too and the kernel splits the requests between the
// two. SO_REUSEADDR alone still allows a restart while old connections linger.
void ExclusiveListeningSocket(int socket)
{
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// A log line stays one line whatever the request held: control characters
// (and the backslash that introduces their escapes) are written as \xNN.
void AppendEscapedForLog(std::string &out, std::string_view text)
{
    constexpr char Digits[] = "0123456789ABCDEF";
    std::size_t run = 0; // where the characters written as they are begin
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != 0x7F && byte != '\\')
            continue;
        const char code[] = {'\\', 'x', Digits[byte >> 4], Digits[byte & 15]};
        out.append(text.data() + run, i - run).append(code, sizeof code);
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

ClientConnection ConnectionOf(const httplib::Request &request)
{
    return ClientConnection(request.local_addr, request.local_port, request.remote_addr,
                            request.remote_port);
}

// Answers with the refusal, and the connection ends after it: whatever the
// client still sends is never read.
void Refuse(httplib::Response &response, const Refusal &refusal)
{
    response.status = refusal.status;
    if (!refusal.text.empty())
        response.set_content(std::string(refusal.text), PlainContentType);
    response.set_header("Connection", "close");
    t_summary = refusal.summary;
    t_endConnection = true;
}

// The body, the limit held while it arrives, so a chunked one is refused
// once it passes 1 MiB; nullopt when refused (the response says why).
std::optional<std::string> ReadBody(httplib::Response &response,
                                    const httplib::ContentReader &reader)
{
    std::string body;
    bool tooLarge = false;
    const bool complete = reader([&](const char *data, std::size_t length) {
        tooLarge = body.size() + length > MaxRequestBodyBytes;
        if (!tooLarge)
            body.append(data, length);
        return !tooLarge;
    });
    if (complete)
        return body;
    Refuse(response, tooLarge ? BodyTooLarge : UnreadableBody);
    return std::nullopt;
}

} // namespace

std::string SandboxBaseUrl(const std::string &bind, int port, bool tls)
{
    return (tls ? "https://" : "http://") + HostForUrl(bind) + ":" + std::to_string(port);
}

std::string SandboxIniText(std::string_view baseUrl)
{
    const std::string base(baseUrl);
    return ConfigFileText({.FShopServerAddress = base,
                           .FShopServerContext = std::string(KosarixPath),
                           .FBankServerAddress = base,
                           .FBankServerContext = std::string(MWAccessPath),
                           .FWebCustomerUrl = base + std::string(PaymentPagePath)});
}

SandboxServer::SandboxServer(SandboxOptions options)
    : FOptions(std::move(options)), FStore(FOptions.database),
      FVerifier(FOptions.trustCertificates, FOptions.allowUnsigned),
      FBank(FStore, BankOptions{.autoPay = FOptions.autoPay,
                                .payTimeout = FOptions.payTimeout,
                                .maxWaitingPayments = FOptions.maxWaitingPayments}),
      FWorkflows(FBank, FStore, FVerifier),
      FFaults(FOptions.faultsFile.empty() ? nullptr : FaultRules::Load(FOptions.faultsFile)),
      FServer(NewServer(FOptions, FStore)), FLoopbackOnly(IsLoopbackAddress(FOptions.bind))
{
    // libxml2 sets up its global state once, before the handler threads use it.
    xmlInitParser();
    // Without it every response waits for the client's delayed ACK.
    FServer->set_tcp_nodelay(true);
    FServer->set_payload_max_length(MaxRequestBodyBytes);
    FServer->set_keep_alive_max_count(1000);
    FServer->set_keep_alive_timeout(2);
    FServer->set_socket_options(ExclusiveListeningSocket);
    Route();

    if (FOptions.port == 0) {
        FPort = FServer->bind_to_any_port(FOptions.bind);
    } else {
        FPort = FOptions.port;
        if (!FServer->bind_to_port(FOptions.bind, FOptions.port))
            FPort = -1;
    }
    if (FPort <= 0) {
        const std::string reason = std::strerror(errno);
        const std::string host = FOptions.bind.find(':') == std::string::npos
                                     ? FOptions.bind
                                     : "[" + FOptions.bind + "]";
        throw ListenError("Cannot listen on " + host + ":" + std::to_string(FOptions.port) + ": " +
                          reason);
    }
}

SandboxServer::~SandboxServer()
{
    Stop();
}

void SandboxServer::Route()
{
    PlainPosts plain;
    plain.preRouting = [this](const httplib::Request &request, httplib::Response &response) {
        // Every request passes here first: nothing of the thread's last
        // one (whose response may have failed before the logger) is left.
        t_summary.clear();
        t_endConnection = false;
        t_started = std::chrono::steady_clock::now();
        t_requestText.clear();
        t_operation.clear();
        t_rule.clear();
        t_unanswered = false;
        t_journalled = true;
        if (CurrentConnectionSocket() >= 0)
            FStore.DeferCommits();
        const auto refusal = ScreenRequest(request, FLoopbackOnly);
        if (!refusal)
            return httplib::Server::HandlerResponse::Unhandled;
        Refuse(response, *refusal);
        return httplib::Server::HandlerResponse::Handled;
    };
    FServer->set_pre_routing_handler(plain.preRouting);
    RouteSoap(plain);
    RoutePages();

    const httplib::Server::HandlerWithResponse plainError = [](const httplib::Request &,
                                                               httplib::Response &response) {
        if (!response.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        if (response.status == 413)
            response.set_content(std::string(BodyTooLarge.text), PlainContentType);
        else if (response.status == 404)
            response.set_content(NotFoundText, PlainContentType);
        else
            response.set_content("HTTP status " + std::to_string(response.status) + ".\n",
                                 PlainContentType);
        return httplib::Server::HandlerResponse::Handled;
    };
    FServer->set_error_handler(plainError);
    plain.error = plainError;

    plain.logger = [this](const httplib::Request &request, const httplib::Response &response) {
        // The answer goes out after the log line and the journal entry (by the
        // connection's loop): meanwhile other requests' works join the COMMIT
        // it waits for, and each COMMIT costs every request the time it holds
        // the store.
        std::string summary = std::move(t_summary);
        t_summary.clear();
        std::string time = TimeText(NowMs());
        const std::string status =
            t_unanswered ? std::string("-") : std::to_string(response.status);
        std::string line;
        line.reserve(time.size() + request.remote_addr.size() + request.method.size() +
                     request.path.size() + status.size() + summary.size() + 16);
        for (const std::string_view part :
             {std::string_view(time), std::string_view(request.remote_addr),
              std::string_view(request.method), std::string_view(request.path),
              std::string_view(status)}) {
            AppendEscapedForLog(line, part);
            line += ' ';
        }
        line.pop_back();
        if (!summary.empty()) {
            line += ' ';
            AppendEscapedForLog(line, summary);
        }
        Log(line);
        if (t_journalled)
            Journal(request, response, std::move(time), std::move(summary));
        if (t_endConnection) {
            t_endConnection = false;
            ConnectionOf(request).End();
        }
    };
    FServer->set_logger(plain.logger);

    // A faults file's rules may answer with any status, which only
    // cpp-httplib knows how to write.
    if (auto *buffered = dynamic_cast<BufferedHttpServer *>(FServer.get());
        buffered && FOptions.faultsFile.empty())
        buffered->SetPlainPosts(std::move(plain));
}

void SandboxServer::RouteSoap(PlainPosts &plain)
{
    const auto soap = [this](auto handle) {
        return [this, handle](const httplib::Request &request, httplib::Response &response,
                              const httplib::ContentReader &reader) {
            auto body = ReadBody(response, reader);
            if (!body)
                return;
            // Held for the call: a reload meanwhile does not pull its rule away.
            // Without a faults file the shared pointer is not even looked at.
            const std::shared_ptr<const FaultRules> faults =
                FOptions.faultsFile.empty() ? nullptr : FFaults.load();
            const EndpointSettings settings{.multiref = FOptions.multiref, .faults = faults.get()};
            ClientConnection client = ConnectionOf(request);
            EndpointAnswer answer = handle(settings, *body, [&client] { return client.Gone(); });
            t_summary = std::move(answer.summary);
            t_operation = std::move(answer.operation);
            t_requestText = std::move(*body);
            const FaultAction none;
            const FaultAction &action = answer.rule ? answer.rule->action : none;
            if (answer.rule)
                t_rule = answer.rule->label + ": " + DescribeAction(action);
            Pause(FOptions.delay.Draw() + action.delay);
            switch (action.kind) {
            case FaultAction::Kind::Reset:
                client.Reset();
                t_unanswered = true;
                return;
            case FaultAction::Kind::Empty:
                client.CloseUnanswered();
                t_unanswered = true;
                return;
            case FaultAction::Kind::HttpStatus:
                response.status = action.httpStatus;
                response.set_content("HTTP status " + std::to_string(action.httpStatus) +
                                         ", as the faults file's rule " + answer.rule->label +
                                         " asks.\n",
                                     PlainContentType);
                return;
            default:
                response.status = answer.status;
                // The headers as set_content sets them, the answer moved in
                // rather than copied.
                response.set_content("", 0, SoapContentType);
                response.body = std::move(answer.body);
            }
        };
    };
    const auto post = [this, &plain](std::string_view path,
                                     const httplib::Server::HandlerWithContentReader &handler) {
        FServer->Post(std::string(path), handler);
        plain.handlers.emplace(path, handler);
    };
    post(MWAccessPath, soap([this](const EndpointSettings &settings, std::string_view body,
                                   const ClientGone &clientGone) {
             return HandleMWAccess(FWorkflows, settings, body, clientGone);
         }));
    post(KosarixPath, soap([this](const EndpointSettings &settings, std::string_view body,
                                  const ClientGone &clientGone) {
             return HandleKosarix(FBank, settings, body, clientGone);
         }));

    // Screening lets a GET through only with ?wsdl.
    const auto wsdl = [this](std::string_view path, std::string (*document)(std::string_view)) {
        return [this, path, document](const httplib::Request &request,
                                      httplib::Response &response) {
            // The address the client used, so that a tool importing the
            // document calls the sandbox the way it reached it.
            const std::string host = request.get_header_value("Host");
            const bool plainHost =
                !host.empty() &&
                host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN"
                                       "OPQRSTUVWXYZ0123456789.-_:[]") == std::string::npos;
            const std::string scheme = FOptions.tlsCertificate.empty() ? "http://" : "https://";
            const std::string address = plainHost ? scheme + host + std::string(path) : Url(path);
            t_summary = "wsdl";
            response.set_content(document(address), SoapContentType);
        };
    };
    FServer->Get(std::string(MWAccessPath), wsdl(MWAccessPath, MWAccessWsdl));
    FServer->Get(std::string(KosarixPath), wsdl(KosarixPath, KosarixWsdl));
}

void SandboxServer::RoutePages()
{
    const auto page = [](httplib::Response &response, auto handle) {
        PageAnswer answer;
        try {
            answer = handle();
        } catch (const std::exception &failure) {
            // The reason goes to the buyer's browser, not to the log: it may
            // quote what the buyer typed.
            answer = {500, "<!DOCTYPE html>\n<p>" + HtmlEscape(failure.what()) + "</p>\n",
                      "page failed"};
        }
        t_summary = answer.summary;
        response.status = answer.status;
        response.set_content(answer.html, PageContentType);
    };
    FServer->Get(std::string(PaymentPagePath),
                 [this, page](const httplib::Request &request, httplib::Response &response) {
                     const PageParameters query(request.params.begin(), request.params.end());
                     page(response, [&] { return ShowPaymentPage(FBank, query); });
                 });
    FServer->Post(std::string(PaymentPagePath),
                  [this, page](const httplib::Request &request, httplib::Response &response,
                               const httplib::ContentReader &reader) {
                      auto body = ReadBody(response, reader);
                      if (!body)
                          return;
                      httplib::Params form = request.params;
                      if (request.get_header_value("Content-Type")
                              .starts_with("application/x-www-form-urlencoded"))
                          httplib::detail::parse_query_text(*body, form);
                      const PageParameters parameters(form.begin(), form.end());
                      page(response, [&] { return SubmitPaymentPage(FBank, parameters); });
                      t_requestText = std::move(*body);
                  });
    FServer->Get("/", [this, page](const httplib::Request &, httplib::Response &response) {
        t_journalled = false; // looking at the journal is not worth a line in it
        page(response, [&] { return ShowOverviewPage(FBank, FJournal); });
        response.set_header("Content-Security-Policy", OverviewPolicy);
        response.set_header("X-Frame-Options", "DENY");
        response.set_header("Cache-Control", "no-store");
    });
}

void SandboxServer::Journal(const httplib::Request &request, const httplib::Response &response,
                            std::string time, std::string summary)
{
    // The summary starts with the operation and ends with the rule, which
    // have columns of their own.
    if (const auto rule = summary.find(" rule: "); !t_rule.empty() && rule != std::string::npos)
        summary.resize(rule);
    if (!t_operation.empty() && summary.starts_with(t_operation))
        summary.erase(0, std::min(summary.size(), t_operation.size() + 1));
    const auto elapsed = std::chrono::steady_clock::now() - t_started;
    JournalEntry entry{.time = std::move(time),
                       .method = request.method,
                       .path = request.path,
                       .operation = std::move(t_operation),
                       .status = t_unanswered ? 0 : response.status,
                       .summary = std::move(summary),
                       .durationMicroseconds =
                           std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count(),
                       .rule = std::move(t_rule),
                       .request =
                           JournalText(request.method == "GET" ? request.target : t_requestText),
                       .answer = JournalText(response.body)};
    t_requestText.clear();
    FJournal.Add(std::move(entry));
}

void SandboxServer::Pause(std::chrono::milliseconds pause) const
{
    if (pause <= std::chrono::milliseconds::zero())
        return;
    LeaveConnectionLoop();
    const auto until = std::chrono::steady_clock::now() + pause;
    while (!FStopped) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, PauseSlice));
    }
}

std::size_t SandboxServer::ReloadFaults()
{
    auto rules = FaultRules::Load(FOptions.faultsFile);
    const std::size_t count = rules->Count();
    FFaults.store(std::move(rules));
    return count;
}

void SandboxServer::Log(std::string &line)
{
    if (!FOptions.log)
        return;
    line += '\n';
    std::lock_guard lock(FLogMutex);
    FOptions.log->write(line.data(), static_cast<std::streamsize>(line.size()));
    FLogPending = true;
}

void SandboxServer::FlushLogPeriodically()
{
    std::unique_lock lock(FLogMutex);
    while (!FStopped) {
        FLogWake.wait_for(lock, LogFlushInterval, [this] { return FStopped.load(); });
        if (FLogPending) {
            FOptions.log->flush();
            FLogPending = false;
        }
    }
}

void SandboxServer::StartLogFlusher()
{
    if (FOptions.log && !FLogFlusher.joinable())
        FLogFlusher = std::thread([this] { FlushLogPeriodically(); });
}

void SandboxServer::Start()
{
    StartLogFlusher();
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
    StartLogFlusher();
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
    if (FLogFlusher.joinable()) {
        {
            std::lock_guard lock(FLogMutex); // not between the flusher's test and its wait
        }
        FLogWake.notify_all();
        FLogFlusher.join();
    }
    if (FOptions.log) {
        std::lock_guard lock(FLogMutex);
        FOptions.log->flush();
    }
}

std::string SandboxServer::Url(std::string_view path) const
{
    return SandboxBaseUrl(FOptions.bind, FPort, !FOptions.tlsCertificate.empty()) +
           std::string(path);
}

std::string SandboxServer::IniText() const
{
    return SandboxIniText(Url());
}

} // namespace zkt::sandbox
