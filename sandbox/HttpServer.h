#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "sandbox/HttpLimits.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zkt::sandbox {

// Where a connection's client stands while its request waits.
enum class ClientState { Open, SendingSideClosed, Gone };

// A request as the handlers see it: the head exactly as it came (nothing is
// %-decoded), the body once it has been read.
struct HttpRequest {
    std::string_view method;
    std::string_view target;
    std::string_view path;  // the target before '?'
    std::string_view query; // after '?'; empty without one
    std::vector<std::pair<std::string_view, std::string_view>> headers;
    std::string body;
    std::string remoteAddress;
    int socket = -1; // for ClientStateOf; the server's own, never closed here

    // The first header of that name, in any case; empty without one.
    std::string_view Header(std::string_view name) const;
};

// Looks at the connection without reading from it.
ClientState ClientStateOf(int socket);

struct HttpReply {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Close: the connection ends after the answer, whatever the client
    // still sends is dropped unread. Reset and CloseUnanswered answer nothing.
    enum class Ending { KeepAlive, Close, Reset, CloseUnanswered } ending = Ending::KeepAlive;
};

inline HttpReply MakeReply(int status, std::string contentType, std::string body)
{
    HttpReply reply;
    reply.status = status;
    reply.contentType = std::move(contentType);
    reply.body = std::move(body);
    return reply;
}

// The application behind the server. Every call comes on the server's
// thread; Handle may wait (co_await a timer), holding no thread meanwhile.
class HttpHandler {
  public:
    virtual ~HttpHandler() = default;
    // After the head, before the body is read: a refusal, or nothing.
    virtual std::optional<HttpReply> Screen(const HttpRequest &request) = 0;
    virtual boost::asio::awaitable<HttpReply> Handle(HttpRequest &request) = 0;
    // What the server refused by itself (a head too large or malformed, too
    // slow, a body past the limit or badly framed); request holds what is
    // known of the head, if anything.
    virtual void Refused(const HttpRequest &request, int status, std::string_view summary) = 0;
};

struct TlsFiles {
    std::string certificate; // PEM chain
    std::string key;
};

// HTTP/1.1 (and https) through Boost.Beast on one thread of its own
// events: no client holds a thread, however slow or idle it is. The
// constructor binds and listens, so the port is known before Run.
class HttpServer {
  public:
    // Throws ListenError or TlsSetupError (see SandboxServer.h).
    HttpServer(HttpHandler &handler, HttpLimits limits, const std::string &bind, int port,
               const std::optional<TlsFiles> &tls);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    int Port() const { return FPort; }
    // Serves on the calling thread until Stop.
    void Run();
    // Stops taking connections, closes the idle ones, lets the answers under
    // way go out (for a few seconds at most), then Run returns. Any thread.
    void Stop();
    bool Stopping() const { return FStopping; }
    std::size_t OpenConnections() const { return FOpen; }

  private:
    struct Impl;
    std::unique_ptr<Impl> F;
    int FPort = 0;
    std::atomic<bool> FStopping = false;
    std::atomic<std::size_t> FOpen = 0;
};

} // namespace zkt::sandbox
