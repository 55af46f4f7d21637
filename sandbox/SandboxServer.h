#pragma once

#include "core/Error.h"
#include "sandbox/FaultRules.h"
#include "sandbox/HttpLimits.h"
#include "sandbox/Metrics.h"
#include "sandbox/MiddlewareWorkflows.h"
#include "sandbox/RequestJournal.h"
#include "sandbox/SandboxBank.h"
#include "sandbox/SandboxStore.h"
#include "sandbox/SignatureVerifier.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zkt::sandbox {

class HttpServer;

inline constexpr int DefaultSandboxPort = ZKT_SANDBOX_PORT;
inline constexpr std::string_view MWAccessPath = "/mwaccesspublic/services/MWAccess";
inline constexpr std::string_view KosarixPath = "/zamkosarix/services/ZAMKosarix";
inline constexpr std::string_view PaymentPagePath = "/webshop/fizetes";
inline constexpr std::string_view MetricsPath = "/metrics";
inline constexpr std::size_t MaxRequestBodyBytes = 1024 * 1024;

struct SandboxOptions {
    std::string bind = "127.0.0.1";
    int port = DefaultSandboxPort; // 0: any free port (see Port())
    std::string database = ":memory:";
    bool multiref = false;
    std::vector<std::string> trustCertificates; // PEM files
    // With trusted certificates, a start document without a signature is
    // refused like a bad one unless this is set.
    bool allowUnsigned = false;
    bool autoPay = false;
    std::chrono::milliseconds payTimeout = std::chrono::minutes(5);
    std::size_t maxWaitingPayments = BankOptions{}.maxWaitingPayments;
    // One line per request, flushed at most 200 ms later; none when null.
    std::ostream *log = nullptr;
    AnswerDelay delay;      // before every SOAP answer
    std::string faultsFile; // the faults file's rules act on SOAP calls; none when empty
    // https with this PEM certificate (chain) and key; http when empty.
    std::string tlsCertificate;
    std::string tlsKey;
    // What every client is held to: head and body sizes, times, connections.
    HttpLimits http;
    // Lets other machines use the admin API with "Authorization: Bearer TOKEN".
    std::string adminToken;
};

// The certificate or the key for https cannot be used; the message says which
// and why.
class TlsSetupError : public Error {
  public:
    using Error::Error;
};

// The address and port cannot be listened on; the message says which and the
// system's reason.
class ListenError : public Error {
  public:
    ListenError(const std::string &message, bool portTaken = false)
        : Error(message), FPortTaken(portTaken)
    {
    }
    // Another program holds the port.
    bool PortTaken() const { return FPortTaken; }

  private:
    bool FPortTaken;
};

// zkt-sandbox: the middleware, the merchant server and the payment page on
// one HTTP server. Construction opens the database, reads the certificates
// and binds the port, so a running server can be reached as soon as Start
// returns.
class SandboxServer {
  public:
    // Throws Error when the database (StoreOpenError), a certificate, the
    // faults file (FaultsFileError), the https certificate or key
    // (TlsSetupError) or the port (ListenError) cannot be had.
    explicit SandboxServer(SandboxOptions options);
    ~SandboxServer();
    SandboxServer(const SandboxServer &) = delete;
    SandboxServer &operator=(const SandboxServer &) = delete;

    // Serves on a thread of its own.
    void Start();
    // Serves on the calling thread until Stop.
    void Run();
    // Wakes waiting payments and stops serving; any thread, more than once.
    void Stop();

    int Port() const { return FPort; }
    // Reads the faults file again; a bad one throws FaultsFileError and the
    // rules in force stay. Returns how many rules there are now.
    std::size_t ReloadFaults();
    // No payments, no waiting starts, an empty journal, the faults file's
    // rules (or none); numbers handed out are never handed out again. A
    // faults file that cannot be read any more throws FaultsFileError and
    // nothing changes.
    void Reset();

    // "http://127.0.0.1:PORT" (https with a certificate) followed by path; an
    // IPv6 address in brackets.
    std::string Url(std::string_view path = {}) const;
    // "http://0.0.0.0:PORT", "http://[::]:PORT", "https://10.1.2.3:PORT": the
    // address as bound, for the line printed at start.
    std::string BoundUrl() const;
    std::string MWAccessUrl() const { return Url(MWAccessPath); }
    std::string KosarixUrl() const { return Url(KosarixPath); }
    std::string PaymentPageUrl() const { return Url(PaymentPagePath); }
    // A ZAMKosarixTool.ini whose addresses point at this server.
    std::string IniText() const;

  private:
    class Routes; // the handlers, on the server's thread
    friend class Routes;

    // Writes the line and its line break (added to it).
    void Log(std::string &line);
    // Lines go into the log's buffer; a thread flushes it every
    // LogFlushInterval while lines wait, and Stop once more at the end.
    void StartLogFlusher();
    void FlushLogPeriodically();

    SandboxOptions FOptions;
    SandboxStore FStore;
    SignatureVerifier FVerifier;
    SandboxBank FBank;
    MiddlewareWorkflows FWorkflows;
    std::atomic<std::shared_ptr<const FaultRules>> FFaults;
    RequestJournal FJournal;
    Metrics FMetrics;
    std::chrono::steady_clock::time_point FStarted = std::chrono::steady_clock::now();
    bool FLoopbackOnly; // Host headers must name this machine
    int FPort = 0;
    std::thread FThread;
    std::atomic<bool> FStopped = false;
    std::mutex FLogMutex;
    std::condition_variable FLogWake; // Stop wakes the flusher
    bool FLogPending = false;         // a line written since the last flush
    std::thread FLogFlusher;
    // Last, so that it goes first: what it still holds refers to the above.
    std::unique_ptr<Routes> FRoutes;
    std::unique_ptr<HttpServer> FHttp;
};

// "http://HOST:PORT" (or https) of a sandbox listening on bind and port; a
// client reaches one bound to every address through 127.0.0.1.
std::string SandboxBaseUrl(const std::string &bind, int port, bool tls = false);
// "http://HOST:PORT" (or https) with the address as bound: 0.0.0.0, [::], a
// given one; what the sandbox prints at start.
std::string SandboxBoundUrl(const std::string &bind, int port, bool tls = false);
// The window's INI text whose addresses point at the sandbox at baseUrl.
std::string SandboxIniText(std::string_view baseUrl);

} // namespace zkt::sandbox
