/*
 * Serves HTTP/1.1, with or without TLS, as coroutines on the one thread that calls Run. Accept
 * takes sockets while there is room and spawns a Connection for each, which does the TLS handshake
 * if one is set up and hands the stream to Serve. Serve loops over requests: it waits for bytes,
 * reads the head, asks the handler's Screen, reads the body, awaits Handle and writes through
 * Answer, which ends a closing connection with Linger. The coroutines share Impl's state without
 * locks because they all run on io; other threads touch only the atomics and post into io. Stop
 * sets the flag first and then posts BeginStop, so the loops see the flag at their next check.
 */
#include "sandbox/HttpServer.h"

#include "core/Text.h"
#include "sandbox/SandboxServer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <poll.h>
#include <sys/socket.h>

#include <functional>
#include <limits>
#include <map>

namespace zkt::sandbox {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr const char *PlainContentType = "text/plain; charset=utf-8";
// A refused client gets this long, and this much of what it still sends is
// dropped, so that one that sends its whole body before it reads gets to
// read the answer.
constexpr auto LingerTime = std::chrono::seconds(1);
// This is 512 fills of the 16384-byte buffer in Linger. The total is checked before each read, so
// the last read can go past it by less than one buffer.
constexpr std::size_t LingerBytes = 8 * 1024 * 1024;
// How long Stop lets the answers under way go out.
constexpr auto StopGrace = std::chrono::seconds(5);
constexpr auto StopPoll = std::chrono::milliseconds(20);

// Makes an awaited operation store its error in ec instead of throwing, so that the callers can
// choose between an answer and a silent end. ec must outlive the wait.
auto Redirect(error_code &ec)
{
    return asio::redirect_error(asio::use_awaitable, ec);
}

// The first reason in OpenSSL's error queue, which is emptied.
std::string OpenSslReason()
{
    const unsigned long error = ERR_peek_error();
    const char *reason = ERR_reason_error_string(error);
    ERR_clear_error();
    return reason ? reason : "unknown reason";
}

// The queue is emptied first because OpenSslReason reports the oldest entry, which could otherwise
// stem from an earlier, unrelated call on this thread.
void UseCertificate(SSL_CTX &context, const TlsFiles &files)
{
    ERR_clear_error();
    SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(&context, files.certificate.c_str()) != 1)
        throw TlsSetupError("Cannot use the certificate " + files.certificate + ": " +
                            OpenSslReason() + ".");
    if (SSL_CTX_use_PrivateKey_file(&context, files.key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw TlsSetupError("Cannot use the key " + files.key + ": " + OpenSslReason() + ".");
    if (SSL_CTX_check_private_key(&context) != 1) {
        // The message below does not use the queue, but entries left in it could be taken for the
        // failure of a later TLS operation on this thread.
        ERR_clear_error();
        throw TlsSetupError("The key " + files.key + " does not belong to the certificate " +
                            files.certificate + ".");
    }
}

// text is the body sent to the client, summary is what the handler's Refused is told. Both point
// to string literals, so copies of the struct stay valid.
struct RefusalText {
    int status;
    const char *text;
    const char *summary;
};

// What the server itself answers for a read that failed, and nothing for a
// client that went away.
std::optional<RefusalText> RefusalOf(const error_code &ec, bool headRead)
{
    if (ec == http::error::header_limit)
        return RefusalText{431, "The request line and headers are larger than 16 KiB.\n",
                           "refused: head larger than 16 KiB"};
    if (ec == http::error::body_limit)
        return RefusalText{413, "The request body is larger than 1 MiB.\n",
                           "refused: larger than 1 MiB"};
    if (ec == beast::error::timeout)
        return headRead ? RefusalText{408, "The request body did not arrive in time.\n",
                                      "refused: body too slow"}
                        : RefusalText{408, "The request head did not arrive in time.\n",
                                      "refused: head too slow"};
    // A cancelled read counts as a client that left. A read that Deadline cancelled ends with the
    // same error, so Serve passes timeout in its place.
    if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
        ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == asio::error::operation_aborted || ec == asio::ssl::error::stream_truncated ||
        ec == asio::error::broken_pipe)
        return std::nullopt;
    return headRead
               ? RefusalText{400, "The request body cannot be read.\n", "refused: unreadable body"}
               : RefusalText{400, "The request is not well-formed HTTP/1.1.\n",
                             "refused: malformed request"};
}

// A read's time limit that leaves the connection open, so that the client
// still hears why (Beast's own stream timeout closes the socket).
class Deadline {
  public:
    explicit Deadline(tcp::socket &socket) : FSocket(socket), FTimer(socket.get_executor()) {}
    ~Deadline() { FTimer.cancel(); }
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;

    void Arm(std::chrono::milliseconds time)
    {
        FTimer.expires_after(time);
        // Each Arm takes a new number, and Disarm moves the count on. A wait that had already
        // expired when it was disarmed still runs its handler, finds another number and leaves the
        // next read alone. ec is tested first, so the handler of a cancelled wait does not touch
        // the members.
        FTimer.async_wait([this, armed = ++FArmed](const error_code &ec) {
            if (ec || armed != FArmed)
                return;
            FPassed = true;
            error_code ignored;
            // Ends the pending read with operation_aborted but keeps the socket open, so a 408 can
            // still be written to it.
            FSocket.cancel(ignored);
        });
    }
    void Disarm()
    {
        ++FArmed;
        FTimer.cancel();
    }
    // The read failed because the time had passed.
    bool Passed() const { return FPassed; }

  private:
    tcp::socket &FSocket;
    asio::steady_timer FTimer;
    std::uint64_t FArmed = 0;
    bool FPassed = false;
};

// After a failed read nobody knows where the next request would begin in the stream, so the
// connection cannot be kept.
HttpReply ReplyOf(const RefusalText &refusal)
{
    HttpReply reply = MakeReply(refusal.status, PlainContentType, refusal.text);
    reply.ending = HttpReply::Ending::Close;
    return reply;
}

// Copies no text: the views point into message, so request's head is valid only while the parser
// that owns message lives and its fields stay unchanged. For the target "/a?b=1" the path is "/a"
// and the query "b=1"; without '?' the path is the whole target.
void ViewHead(const http::request<http::string_body> &message, HttpRequest &request)
{
    request.method = {message.method_string().data(), message.method_string().size()};
    request.target = {message.target().data(), message.target().size()};
    const auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    request.query = question == std::string_view::npos ? std::string_view()
                                                       : request.target.substr(question + 1);
    request.headers.clear();
    for (const auto &field : message)
        request.headers.emplace_back(
            std::string_view(field.name_string().data(), field.name_string().size()),
            std::string_view(field.value().data(), field.value().size()));
}

} // namespace

// A header that is present but empty gives the same result as a missing one. The returned view
// lives no longer than the parsed message behind it.
std::string_view HttpRequest::Header(std::string_view name) const
{
    for (const auto &[key, value] : headers)
        if (SameText(key, name))
            return value;
    return {};
}

ClientState ClientStateOf(int socket)
{
    if (socket < 0)
        return ClientState::Open;
    pollfd watched{.fd = socket, .events = POLLRDHUP, .revents = 0};
    // The zero timeout makes poll return at once. Nothing to report and a failed poll both count
    // as Open, so a client is given up only on positive evidence.
    if (poll(&watched, 1, 0) <= 0)
        return ClientState::Open;
    // Tested before POLLRDHUP, since a connection that is down in both directions can report both.
    // The system sets these two bits although events does not ask for them.
    if (watched.revents & (POLLHUP | POLLERR))
        return ClientState::Gone;
    return watched.revents & POLLRDHUP ? ClientState::SendingSideClosed : ClientState::Open;
}

// What the coroutines share. io is declared before the acceptor and the timer that run on it, so
// it is built before them and destroyed after them. An empty tls means plain HTTP.
struct HttpServer::Impl {
    Impl(HttpServer &owner, HttpHandler &handler, HttpLimits limits)
        : owner(owner), handler(handler), limits(limits)
    {
    }

    asio::awaitable<void> Accept();
    asio::awaitable<void> Connection(tcp::socket socket);
    template <class Stream>
    asio::awaitable<void> Serve(Stream &stream, int socket, const std::string &remote);
    template <class Stream>
    asio::awaitable<void> Answer(Stream &stream, const HttpRequest &request, HttpReply reply,
                                 bool keepAlive, error_code &ec);
    template <class Stream>
    asio::awaitable<void> Linger(Stream &stream);
    void BeginStop();
    asio::awaitable<void> FinishStop();

    HttpServer &owner;
    HttpHandler &handler;
    const HttpLimits limits;
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::optional<asio::ssl::context> tls;
    // Used as a signal, not as a clock: it never expires by itself, and cancelling it wakes
    // Accept.
    asio::steady_timer slotFreed{io, asio::steady_timer::time_point::max()};
    // The connections waiting for a request, closed at once by Stop.
    std::map<std::uint64_t, std::function<void()>> idle;
    std::uint64_t lastConnection = 0;
};

HttpServer::HttpServer(HttpHandler &handler, HttpLimits limits, const std::string &bind, int port,
                       const std::optional<TlsFiles> &tls)
    : F(std::make_unique<Impl>(*this, handler, limits))
{
    if (tls) {
        F->tls.emplace(asio::ssl::context::tls_server);
        UseCertificate(*F->tls->native_handle(), *tls);
    }
    // An IPv6 address is put in brackets for the error text, so "::1" and 8443 read as
    // "[::1]:8443".
    const std::string host = bind.find(':') == std::string::npos ? bind : "[" + bind + "]";
    const auto fail = [&](const error_code &ec) {
        throw ListenError("Cannot listen on " + host + ":" + std::to_string(port) + ": " +
                              ec.message(),
                          ec == asio::error::address_in_use);
    };
    error_code ec;
    tcp::resolver resolver(F->io);
    const auto found = resolver.resolve(
        bind, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || found.empty())
        fail(ec ? ec : asio::error::host_not_found);
    // Only the first address found is used, so a name that resolves to several listens on one of
    // them. Each step below runs only if the ones before it succeeded, so ec keeps the first error
    // for fail.
    const tcp::endpoint endpoint = found.begin()->endpoint();
    F->acceptor.open(endpoint.protocol(), ec);
    // Not SO_REUSEPORT: a second sandbox on the same port must fail, not
    // share its requests; SO_REUSEADDR still allows a restart at once.
    if (!ec)
        F->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        F->acceptor.bind(endpoint, ec);
    // A burst of clients fits the backlog instead of trying again a second
    // later.
    if (!ec)
        F->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        fail(ec);
    // Asked from the socket, because port 0 lets the system choose one.
    FPort = F->acceptor.local_endpoint().port();
}

// Defined here because unique_ptr needs the complete Impl to delete it.
HttpServer::~HttpServer() = default;

// A Stop that came before Run still holds: its BeginStop is already queued in io, and Accept ends
// at its first look at the flag.
void HttpServer::Run()
{
    asio::co_spawn(F->io, F->Accept(), asio::detached);
    F->io.run();
}

// The exchange lets only the first call through. The rest is posted because sockets, timers and
// the idle map belong to io's thread.
void HttpServer::Stop()
{
    if (FStopping.exchange(true))
        return;
    asio::post(F->io, [this] { F->BeginStop(); });
}

void HttpServer::Impl::BeginStop()
{
    error_code ignored;
    acceptor.close(ignored);
    slotFreed.cancel();
    // Taken out of the member first, so that the loop walks a map which Serve's idle.erase cannot
    // change. Erasing a number that is no longer there does nothing.
    auto closing = std::move(idle);
    for (auto &[number, close] : closing)
        close();
    asio::co_spawn(io, FinishStop(), asio::detached);
}

asio::awaitable<void> HttpServer::Impl::FinishStop()
{
    const auto until = std::chrono::steady_clock::now() + StopGrace;
    asio::steady_timer timer(io);
    while (owner.FOpen > 0 && std::chrono::steady_clock::now() < until) {
        timer.expires_after(StopPoll);
        error_code ec;
        co_await timer.async_wait(Redirect(ec));
    }
    // Makes Run return even if some connections have not ended within the grace time. With 20 ms
    // steps in 5 seconds, the loop looks about 250 times at most.
    io.stop();
}

asio::awaitable<void> HttpServer::Impl::Accept()
{
    asio::steady_timer pause(io);
    while (!owner.FStopping) {
        error_code ec;
        if (owner.FOpen >= limits.maxConnections) {
            // Further clients wait in the backlog until a connection ends.
            slotFreed.expires_at(asio::steady_timer::time_point::max());
            // No wakeup can be lost: between the check of FOpen and this wait the coroutine does
            // not give up the thread on which Connection cancels the timer. The error is ignored,
            // as the loop checks both conditions again.
            co_await slotFreed.async_wait(Redirect(ec));
            continue;
        }
        tcp::socket socket = co_await acceptor.async_accept(Redirect(ec));
        if (ec == asio::error::operation_aborted || owner.FStopping)
            co_return;
        // Without the pause an error that persists would make this loop spin and starve the open
        // connections on the same thread.
        if (ec) {
            // Out of file descriptors, say: the clients wait in the backlog.
            pause.expires_after(std::chrono::milliseconds(100));
            co_await pause.async_wait(Redirect(ec));
            continue;
        }
        // Counted before the coroutine is spawned, so the next round's limit check already
        // includes it. Connection takes it back at its end.
        ++owner.FOpen;
        asio::co_spawn(io, Connection(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> HttpServer::Impl::Connection(tcp::socket socket)
{
    error_code ec;
    // Without it every answer waits for the client's delayed ACK.
    socket.set_option(tcp::no_delay(true), ec);
    // The address and the handle are read before the socket is moved into a stream. The lookup
    // fails if the client has already gone, and then "-" stands for the address.
    const auto remote = socket.remote_endpoint(ec);
    const std::string address = ec ? std::string("-") : remote.address().to_string();
    const int handle = socket.native_handle();
    try {
        if (tls) {
            beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *tls);
            // Limits the handshake, so a client that connects and stays silent does not keep its
            // slot. A failed handshake ends without an HTTP answer.
            beast::get_lowest_layer(stream).expires_after(limits.headTime);
            co_await stream.async_handshake(asio::ssl::stream_base::server, Redirect(ec));
            if (!ec)
                co_await Serve(stream, handle, address);
        } else {
            beast::tcp_stream stream(std::move(socket));
            co_await Serve(stream, handle, address);
        }
    } catch (const std::exception &) {
        // A connection's failure is its own; the server goes on.
    }
    // Reached after a normal end and after a caught exception alike. The stream has been destroyed
    // by then, so its descriptor is free before Accept is woken to take another client.
    --owner.FOpen;
    slotFreed.cancel();
}

template <class Stream>
asio::awaitable<void> HttpServer::Impl::Serve(Stream &stream, int socket, const std::string &remote)
{
    auto &lowest = beast::get_lowest_layer(stream);
    // Room for a whole head at once: one read a request, not several.
    beast::flat_buffer buffer;
    buffer.reserve(limits.maxHeadBytes);
    bool first = true;
    while (!owner.FStopping) {
        error_code ec;
        // Bytes left over from the previous read belong to a pipelined request, which is parsed at
        // once instead of waiting for more.
        if (buffer.size() == 0) {
            // Waiting for a request: Stop closes the connection.
            const std::uint64_t number = ++lastConnection;
            // The entry refers to this coroutine's stream, so it is erased as soon as the read
            // returns. BeginStop runs on the same thread and therefore finds either the entry or a
            // connection that is past waiting.
            idle.emplace(number, [&lowest] { lowest.close(); });
            lowest.expires_after(first ? limits.headTime : limits.idleTime);
            const std::size_t n =
                co_await stream.async_read_some(buffer.prepare(limits.maxHeadBytes), Redirect(ec));
            idle.erase(number);
            if (ec)
                co_return; // gone, idle too long, or stopping: nothing to answer
            buffer.commit(n);
        }
        first = false;

        HttpRequest request;
        request.remoteAddress = remote;
        request.socket = socket;
        Deadline deadline(lowest.socket());
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(limits.maxHeadBytes));
        // Screening answers an announced length first (a PUT of 2 MiB is 405,
        // not 413); the limit then holds a chunked body as it arrives.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        // Turns off the stream's timeout left from the wait above, which would close the socket in
        // the middle of a request. From here Deadline keeps the time.
        lowest.expires_never();
        deadline.Arm(limits.headTime);
        co_await http::async_read_header(stream, buffer, parser, Redirect(ec));
        deadline.Disarm();
        if (ec) {
            if (const auto refusal =
                    RefusalOf(deadline.Passed() ? beast::error::timeout : ec, false)) {
                // No head has been parsed here, so request carries only the address and the
                // socket. Its empty method also makes Answer send the body.
                handler.Refused(request, refusal->status, refusal->summary);
                co_await Answer(stream, request, ReplyOf(*refusal), false, ec);
            }
            co_return;
        }
        const auto &message = parser.get();
        ViewHead(message, request);
        // A refusal closes the connection whatever ending the handler chose, since the unread body
        // would otherwise be parsed as the next request. Refused is not called for it, as the
        // handler already knows.
        if (auto refusal = handler.Screen(request)) {
            refusal->ending = HttpReply::Ending::Close;
            co_await Answer(stream, request, std::move(*refusal), false, ec);
            co_return;
        }
        // A request without a body is complete after its head and skips this block.
        if (!parser.is_done()) {
            // Such a client holds its body back until told to go on. Asking Screen first spares a
            // refused one from sending it.
            if (SameText(request.Header("Expect"), "100-continue")) {
                http::response<http::empty_body> proceed{http::status::continue_, 11};
                co_await http::async_write(stream, proceed, Redirect(ec));
            }
            // One limit for the whole body, not for each read. If the interim answer could not be
            // written, the read is skipped and its error is handled below like a failed read.
            deadline.Arm(limits.bodyTime);
            parser.body_limit(limits.maxBodyBytes);
            if (!ec)
                co_await http::async_read(stream, buffer, parser, Redirect(ec));
            deadline.Disarm();
            if (ec) {
                if (const auto refusal =
                        RefusalOf(deadline.Passed() ? beast::error::timeout : ec, true)) {
                    handler.Refused(request, refusal->status, refusal->summary);
                    co_await Answer(stream, request, ReplyOf(*refusal), false, ec);
                }
                co_return;
            }
        }
        // Moves only the body out; the fields stay in the parser, so the head's views remain valid
        // in Handle and Answer.
        request.body = std::move(parser.get().body());
        HttpReply reply = co_await handler.Handle(request);
        // The flag is read after Handle returns, so a Stop that came while the handler waited
        // makes this the connection's last answer.
        const bool keepAlive = message.keep_alive() && !owner.FStopping &&
                               reply.ending == HttpReply::Ending::KeepAlive;
        co_await Answer(stream, request, std::move(reply), keepAlive, ec);
        if (ec || !keepAlive)
            co_return;
    }
}

template <class Stream>
asio::awaitable<void> HttpServer::Impl::Answer(Stream &stream, const HttpRequest &request,
                                               HttpReply reply, bool keepAlive, error_code &ec)
{
    auto &lowest = beast::get_lowest_layer(stream);
    switch (reply.ending) {
    case HttpReply::Ending::Reset:
        // With a linger time of zero, close drops unsent data and sends a reset instead of an
        // orderly end.
        lowest.socket().set_option(asio::socket_base::linger(true, 0), ec);
        lowest.close();
        co_return;
    case HttpReply::Ending::CloseUnanswered:
        // An orderly end of the TCP connection with no HTTP answer. Under TLS it goes past the TLS
        // layer, so no close_notify is sent.
        lowest.socket().shutdown(tcp::socket::shutdown_both, ec);
        lowest.close();
        co_return;
    case HttpReply::Ending::Close:
        keepAlive = false;
        break;
    case HttpReply::Ending::KeepAlive:
        break;
    }
    http::response<http::string_body> response;
    // HTTP/1.1 is what the server speaks, also to an HTTP/1.0 client.
    response.version(11);
    response.result(static_cast<unsigned>(reply.status));
    if (!reply.contentType.empty())
        response.set(http::field::content_type, reply.contentType);
    // set replaces a field of the same name: a name given twice keeps its last value, and a
    // Content-Type here replaces the one above.
    for (const auto &[name, value] : reply.headers)
        response.set(name, value);
    // HEAD announces the length that the body would have but sends none: a body of 120 bytes gives
    // "Content-Length: 120" and nothing after the head.
    if (request.method == "HEAD") {
        response.content_length(reply.body.size());
    } else {
        response.body() = std::move(reply.body);
        response.prepare_payload();
    }
    // Has to follow version, because the Connection header it writes depends on the HTTP version.
    response.keep_alive(keepAlive);
    lowest.expires_after(limits.writeTime);
    co_await http::async_write(stream, response, Redirect(ec));
    if (!keepAlive && !ec)
        co_await Linger(stream);
}

template <class Stream>
asio::awaitable<void> HttpServer::Impl::Linger(Stream &stream)
{
    auto &lowest = beast::get_lowest_layer(stream);
    error_code ec;
    // Set once for everything below, so a client that trickles bytes cannot extend it.
    lowest.expires_after(LingerTime);
    if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
        co_await stream.async_shutdown(Redirect(ec));
    } else {
        // Ends only the sending side, which tells the client that the answer is complete. Closing
        // with received data still unread would send a reset, and that can destroy the answer
        // before the client has read it.
        lowest.socket().shutdown(tcp::socket::shutdown_send, ec);
        char dropped[16384];
        std::size_t drained = 0;
        // Ends when the client closes, when the time runs out or when enough has been dropped.
        while (!ec && drained < LingerBytes)
            drained += co_await stream.async_read_some(asio::buffer(dropped), Redirect(ec));
    }
    lowest.close();
}

} // namespace zkt::sandbox
