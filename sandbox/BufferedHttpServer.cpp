#include "sandbox/BufferedHttpServer.h"

#include "core/Text.h"
#include "sandbox/ClientConnection.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zkt::sandbox {

namespace {

// A request and its headers fit many times over; a larger body is read
// straight into the reader's memory.
constexpr std::size_t ReadBufferBytes = 16 * 1024;
// A response larger than this (a big page) goes out in parts as it is written.
constexpr std::size_t SendThresholdBytes = 64 * 1024;
// How often a loop looks whether the server is stopping and which idle
// connections have outlived the keep-alive time.
constexpr int StopCheckMilliseconds = 50;
constexpr auto SweepInterval = std::chrono::milliseconds(100);
constexpr int EventsPerWake = 64;
// One loop serves every connection. The store takes one work at a time, so
// more loops mostly wait for each other: on two cores, two loops spent 48 us
// of CPU a request and one 29 us, at a third more requests a second (the
// store, its lock and its pages went back and forth between the cores). The
// other cores are left to the clients under test.
constexpr std::size_t LoopThreads = 1;
// Threads that finish a waiting request alone (a three-party payment waits
// for its page, at most 16 of them, see BankOptions) or send to a client that
// reads slowly, besides the loops' and the sender's.
constexpr std::size_t MaxWaitingThreads = 64;

using Clock = std::chrono::steady_clock;

// What goes out instead of an answer the send gate holds back.
std::string FailedAnswer(std::string_view failure)
{
    const std::string text = std::string(failure) + "\n";
    return "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain; "
           "charset=utf-8\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
}

int Milliseconds(time_t seconds, time_t microseconds)
{
    return static_cast<int>(seconds * 1000 + (microseconds + 999) / 1000);
}

// One connection's stream over its whole life (cpp-httplib's makes one per
// request): input read ahead stays for the next request, and output waits
// until the loop sends its wake-up's answers, or the stream needs input.
class ConnectionStream final : public httplib::Stream {
  public:
    ConnectionStream(int socket, int readTimeoutMs, int writeTimeoutMs, const SendGate &gate)
        : FSocket(socket), FReadTimeoutMs(readTimeoutMs), FWriteTimeoutMs(writeTimeoutMs),
          FGate(gate), FInput(ReadBufferBytes)
    {
    }

    bool is_readable() const override { return FStart < FEnd || Wait(POLLIN, FReadTimeoutMs); }
    bool is_writable() const override { return !FBroken && Wait(POLLOUT, FWriteTimeoutMs); }

    ssize_t read(char *data, std::size_t size) override
    {
        // cpp-httplib reads the request line and the headers a byte at a time.
        if (size == 1 && FStart < FEnd) {
            *data = FInput[FStart++];
            return 1;
        }
        if (FStart == FEnd) {
            // A client may wait for what was written (100 Continue) before it sends.
            if (!Flush())
                return -1;
            if (size >= FInput.size())
                return Receive(data, size);
            const ssize_t received = Receive(FInput.data(), FInput.size());
            if (received <= 0)
                return received;
            FStart = 0;
            FEnd = static_cast<std::size_t>(received);
        }
        const std::size_t taken = std::min(size, FEnd - FStart);
        std::memcpy(data, FInput.data() + FStart, taken);
        FStart += taken;
        return static_cast<ssize_t>(taken);
    }

    ssize_t write(const char *data, std::size_t size) override
    {
        FOutput.append(data, size);
        if (FOutput.size() >= SendThresholdBytes)
            Flush();
        return FBroken ? -1 : static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        if (!FRemoteKnown)
            FRemoteKnown = SocketEnd(FSocket, SocketSide::Remote, FRemoteIp, FRemotePort);
        ip = FRemoteIp;
        port = FRemotePort;
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        if (!FLocalKnown)
            FLocalKnown = SocketEnd(FSocket, SocketSide::Local, FLocalIp, FLocalPort);
        ip = FLocalIp;
        port = FLocalPort;
    }
    socket_t socket() const override { return FSocket; }

    // The answer of the request just handled waits for what its work tells of.
    void TakeMark()
    {
        if (!FGate.Take)
            return;
        if (const std::uint64_t mark = FGate.Take(); mark != 0) {
            FFirstMark = FFirstMark == 0 ? mark : std::min(FFirstMark, mark);
            FLastMark = std::max(FLastMark, mark);
        }
    }

    enum class Sending { Done, Blocked, Failed };

    // Sends what was written as far as the socket takes it without waiting.
    Sending SendReady()
    {
        // Once for each answer, however many sends it takes.
        if (!FOutput.empty() && !FGatePassed && FGate.Await) {
            FGatePassed = true;
            TakeMark();
            if (const std::string failure =
                    FGate.Await(std::exchange(FFirstMark, 0), std::exchange(FLastMark, 0));
                !failure.empty()) {
                FOutput = FailedAnswer(failure);
                FFinished = true;
            }
        }
        while (!FBroken && FSent < FOutput.size()) {
            const ssize_t n = send(FSocket, FOutput.data() + FSent, FOutput.size() - FSent,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0)
                FSent += static_cast<std::size_t>(n);
            else if (errno == EAGAIN || errno == EWOULDBLOCK)
                return Sending::Blocked;
            else if (errno != EINTR)
                FBroken = true;
        }
        Sent();
        return FBroken ? Sending::Failed : Sending::Done;
    }

    // Sends what was written, waiting for a slow client up to the write
    // time-out; false once the connection cannot take it.
    bool Flush()
    {
        Sending sending;
        while ((sending = SendReady()) == Sending::Blocked)
            if (!Wait(POLLOUT, FWriteTimeoutMs)) {
                FBroken = true;
                Sent();
                return false;
            }
        return sending == Sending::Done;
    }

    bool HasInput() const { return FStart < FEnd; }
    std::string_view Unread() const { return {FInput.data() + FStart, FEnd - FStart}; }
    void Consume(std::size_t bytes) { FStart += bytes; }
    // Reads what the socket has when nothing waits in the buffer, without
    // waiting; false when there is nothing (the end, or a failure).
    bool FillIfEmpty()
    {
        if (FStart < FEnd)
            return true;
        const ssize_t received = recv(FSocket, FInput.data(), FInput.size(), MSG_DONTWAIT);
        if (received <= 0)
            return false;
        FStart = 0;
        FEnd = static_cast<std::size_t>(received);
        return true;
    }
    void Finish() { FFinished = true; }
    bool Finished() const { return FFinished; }

  private:
    // The output is gone (sent, or not to be sent): what is written next is a new answer.
    void Sent()
    {
        FOutput.clear();
        FSent = 0;
        FGatePassed = false;
    }

    // What the socket has, waiting up to the read time-out for something:
    // 0 at the end, -1 on failure or time-out.
    ssize_t Receive(char *data, std::size_t size) const
    {
        for (;;) {
            const ssize_t n = recv(FSocket, data, size, MSG_DONTWAIT);
            if (n >= 0)
                return n;
            if (errno == EINTR)
                continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !Wait(POLLIN, FReadTimeoutMs))
                return -1;
        }
    }

    bool Wait(short events, int timeoutMs) const
    {
        pollfd watched{.fd = FSocket, .events = events, .revents = 0};
        if (poll(&watched, 1, 0) > 0)
            return true;
        // A slow client: its loop's other connections go on without it.
        LeaveConnectionLoop();
        int ready;
        do
            ready = poll(&watched, 1, timeoutMs);
        while (ready < 0 && errno == EINTR);
        return ready > 0;
    }

    int FSocket;
    int FReadTimeoutMs;
    int FWriteTimeoutMs;
    const SendGate &FGate;
    std::vector<char> FInput;
    std::size_t FStart = 0; // unread input is [FStart, FEnd)
    std::size_t FEnd = 0;
    std::string FOutput;
    std::size_t FSent = 0;        // of FOutput, by a send the socket could not take whole
    bool FGatePassed = false;     // by what FOutput holds
    std::uint64_t FFirstMark = 0; // of the answers not yet sent
    std::uint64_t FLastMark = 0;
    bool FBroken = false;
    bool FFinished = false;
    mutable bool FRemoteKnown = false;
    mutable std::string FRemoteIp;
    mutable int FRemotePort = 0;
    mutable bool FLocalKnown = false;
    mutable std::string FLocalIp;
    mutable int FLocalPort = 0;
};

// The bytes of a header name, and of a plain path (no query, no escapes).
constexpr auto CharClass(std::string_view extra)
{
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<std::size_t>(c)] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                                             (c >= 'A' && c <= 'Z') ||
                                             extra.find(static_cast<char>(c)) != extra.npos;
    return table;
}
constexpr auto TokenChars = CharClass("!#$%&'*+-.^_`|~");
constexpr auto PathChars = CharClass("/.-_");

bool IsTokenChar(char c)
{
    return TokenChars[static_cast<unsigned char>(c)];
}

bool IsPlainPathChar(char c)
{
    return PathChars[static_cast<unsigned char>(c)];
}

// Fills the request from input when it holds a whole plain POST to one of
// the paths: HTTP/1.1, a path without query or escapes, header lines of a
// token and printable text, one Content-Length of digits and that many bytes
// after the head, nothing that asks more of the server (Transfer-Encoding,
// Expect, Range, compression, an upgrade). Returns the request's length, 0
// when it is not such a request (cpp-httplib then reads it as it would).
// The body is left out of the request, as cpp-httplib leaves it to a handler
// with a content reader.
std::size_t ReadPlainPost(std::string_view input, const PlainPosts &posts,
                          httplib::Request &request, std::string_view &body)
{
    constexpr std::size_t MaxHeadBytes = 8192;
    constexpr std::size_t MaxHeaders = 64;
    const std::size_t headEnd = input.substr(0, MaxHeadBytes).find("\r\n\r\n");
    if (headEnd == std::string_view::npos)
        return 0;
    std::string_view head = input.substr(0, headEnd + 2);

    constexpr std::string_view Method = "POST ";
    constexpr std::string_view Version = " HTTP/1.1\r\n";
    const std::size_t lineEnd = head.find("\r\n") + 2;
    const std::string_view line = head.substr(0, lineEnd);
    if (!line.starts_with(Method) || !line.ends_with(Version))
        return 0;
    const std::string_view path =
        line.substr(Method.size(), line.size() - Method.size() - Version.size());
    if (path.empty() || path.front() != '/' ||
        !std::all_of(path.begin(), path.end(), IsPlainPathChar) || !posts.handlers.contains(path))
        return 0;
    head.remove_prefix(lineEnd);

    std::optional<std::size_t> length;
    while (!head.empty()) {
        const std::size_t end = head.find("\r\n");
        const std::string_view field = head.substr(0, end);
        head.remove_prefix(end + 2);
        const std::size_t colon = field.find(':');
        if (colon == 0 || colon == std::string_view::npos ||
            !std::all_of(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(colon),
                         IsTokenChar) ||
            std::any_of(field.begin() + static_cast<std::ptrdiff_t>(colon), field.end(),
                        [](char c) {
                            const auto byte = static_cast<unsigned char>(c);
                            return (byte < 0x20 && c != '\t') || byte == 0x7F;
                        }) ||
            request.headers.size() == MaxHeaders)
            return 0;
        const std::string_view name = field.substr(0, colon);
        const std::string_view value = Trim(field.substr(colon + 1), " \t");
        for (const std::string_view asksMore :
             {"Transfer-Encoding", "Expect", "Range", "Accept-Encoding", "Upgrade"})
            if (SameText(name, asksMore))
                return 0;
        if (SameText(name, "Content-Length")) {
            std::size_t number = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), number);
            if (length || value.empty() || error != std::errc() ||
                end != value.data() + value.size())
                return 0;
            length = number;
        }
        request.headers.emplace(name, value);
    }
    const std::size_t total = headEnd + 4 + length.value_or(0);
    if (!length || input.size() < total)
        return 0;
    request.method = "POST";
    request.version = "HTTP/1.1";
    request.target = path;
    request.path = path;
    body = input.substr(headEnd + 4, *length);
    return total;
}

// The reason phrases of the statuses a plain POST can be answered with, as
// cpp-httplib writes them.
const char *ReasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Internal Server Error";
    }
}

struct Loop;

struct Connection {
    Connection(int socket, Loop &loop, const SendGate &gate, int readTimeoutMs, int writeTimeoutMs,
               std::size_t requests)
        : Socket(socket), Home(loop), Stream(socket, readTimeoutMs, writeTimeoutMs, gate),
          RequestsLeft(requests)
    {
    }

    int Socket;
    Loop &Home;
    ConnectionStream Stream;
    std::size_t RequestsLeft;
    bool Ending = false;
    // Under the loop's mutex: in the loop's epoll set, waiting for its next
    // request, since when.
    bool Idle = false;
    Clock::time_point IdleSince;
};

struct Loop {
    int Epoll = -1;
    std::mutex Mutex; // Connections, and each one's Idle and IdleSince
    std::unordered_set<Connection *> Connections;
    Clock::time_point NextSweep;
};

// What the thread that runs a loop took from it in one wake-up.
struct Wake {
    ConnectionLoops *Loops = nullptr;
    epoll_event Events[EventsPerWake];
    int Count = 0;
    int Next = 0;                     // events before it are being or have been served
    std::vector<Connection *> Served; // their answers wait for the sender
};

thread_local ConnectionStream *t_connection = nullptr; // the one whose request runs here
thread_local Loop *t_loop = nullptr;                   // the loop this thread runs
thread_local Wake *t_wake = nullptr;

class CurrentConnection {
  public:
    explicit CurrentConnection(ConnectionStream &stream) { t_connection = &stream; }
    ~CurrentConnection() { t_connection = nullptr; }
    CurrentConnection(const CurrentConnection &) = delete;
    CurrentConnection &operator=(const CurrentConnection &) = delete;
};

} // namespace

// The loops, and the threads that run them or finish a waiting request. It is
// cpp-httplib's task queue for the time the server listens: the accepting
// thread's tasks (one per new connection) run at once and only hand the
// socket to a loop.
class ConnectionLoops final : public httplib::TaskQueue {
  public:
    explicit ConnectionLoops(BufferedHttpServer &server) : FServer(server), FLoops(LoopThreads)
    {
        for (Loop &loop : FLoops) {
            loop.Epoll = epoll_create1(EPOLL_CLOEXEC);
            loop.NextSweep = Clock::now() + SweepInterval;
        }
        FSender = std::thread([this] { RunSender(); });
        std::lock_guard lock(FThreadsMutex);
        for (Loop &loop : FLoops)
            FThreads.emplace_back([this, &loop] { RunThread(&loop); });
    }

    ~ConnectionLoops() override
    {
        shutdown();
        for (Loop &loop : FLoops)
            if (loop.Epoll >= 0)
                close(loop.Epoll);
    }

    void enqueue(std::function<void()> task) override { task(); }

    void shutdown() override
    {
        {
            std::lock_guard lock(FThreadsMutex);
            if (FStopping.exchange(true))
                return;
        }
        FThreadsWake.notify_all();
        for (std::size_t i = 0;; ++i) {
            std::thread thread;
            {
                std::lock_guard lock(FThreadsMutex);
                if (i >= FThreads.size())
                    break;
                thread = std::move(FThreads[i]);
            }
            thread.join();
        }
        // No loop hands it more: the sender sends what it has, then ends.
        {
            std::lock_guard lock(FSendMutex);
            FSenderStopping = true;
        }
        FSendWake.notify_one();
        if (FSender.joinable())
            FSender.join();
        // Every thread is gone: what waits in a loop now has nobody to serve it.
        for (Loop &loop : FLoops)
            CloseIdle(loop, true);
    }

    void Adopt(int socket)
    {
        Loop &loop = FLoops[FNextLoop++ % FLoops.size()];
        auto *connection =
            new Connection(socket, loop, FServer.FGate,
                           Milliseconds(FServer.read_timeout_sec_, FServer.read_timeout_usec_),
                           Milliseconds(FServer.write_timeout_sec_, FServer.write_timeout_usec_),
                           FServer.keep_alive_max_count_);
        {
            std::lock_guard lock(loop.Mutex);
            loop.Connections.insert(connection);
            connection->Idle = true;
            connection->IdleSince = Clock::now();
            epoll_event event{.events = EPOLLIN | EPOLLONESHOT, .data = {.ptr = connection}};
            if (epoll_ctl(loop.Epoll, EPOLL_CTL_ADD, socket, &event) == 0)
                return;
            loop.Connections.erase(connection);
        }
        delete connection;
        ShutDownAndClose(socket);
    }

    // See LeaveConnectionLoop.
    void Leave()
    {
        Loop *loop = t_loop;
        if (!GiveToThread(FOrphans, *loop))
            return;
        t_loop = nullptr;
        // What this thread took from the loop and has not finished goes on
        // without waiting for it: connections not yet served go back to the
        // loop, answers not yet sent go out.
        Wake &wake = *t_wake;
        for (; wake.Next < wake.Count; ++wake.Next)
            WaitForRequest(*static_cast<Connection *>(wake.Events[wake.Next].data.ptr));
        QueueAnswers(wake.Served);
    }

  private:
    static void ShutDownAndClose(int socket)
    {
        ::shutdown(socket, SHUT_RDWR);
        close(socket);
    }

    // Runs loops for as long as there are loops without a thread, and sends
    // to clients that read slowly.
    void RunThread(Loop *loop)
    {
        for (;;) {
            Connection *slow = nullptr;
            if (loop)
                RunLoop(*loop);
            {
                std::unique_lock lock(FThreadsMutex);
                ++FSpare;
                FThreadsWake.wait(lock, [this] {
                    return FStopping || !FOrphans.empty() || !FSlowReaders.empty();
                });
                --FSpare;
                if (!FOrphans.empty()) {
                    loop = FOrphans.back();
                    FOrphans.pop_back();
                } else if (!FSlowReaders.empty()) {
                    loop = nullptr;
                    slow = FSlowReaders.back();
                    FSlowReaders.pop_back();
                } else {
                    return;
                }
            }
            if (slow)
                Answer(*slow);
        }
    }

    // The answers of a wake-up go to the sender, and the loop waits for the
    // next requests meanwhile.
    void QueueAnswers(std::vector<Connection *> &served)
    {
        if (served.empty())
            return;
        bool asleep;
        {
            std::lock_guard lock(FSendMutex);
            FToSend.insert(FToSend.end(), served.begin(), served.end());
            asleep = FSenderAsleep;
        }
        served.clear();
        // A busy sender comes back for them without being woken.
        if (asleep)
            FSendWake.notify_one();
    }

    // Sends the loops' answers: the first of a batch commits what all of them
    // tell of. A client that does not take its answer at once gets a thread
    // of its own, so that it holds back nobody else's.
    void RunSender()
    {
        std::vector<Connection *> sending;
        for (;;) {
            {
                std::unique_lock lock(FSendMutex);
                while (FToSend.empty() && !FSenderStopping) {
                    FSenderAsleep = true;
                    FSendWake.wait(lock);
                    FSenderAsleep = false;
                }
                if (FToSend.empty())
                    return;
                sending.swap(FToSend);
            }
            for (Connection *connection : sending)
                switch (connection->Stream.SendReady()) {
                case ConnectionStream::Sending::Done:
                    AfterAnswer(*connection);
                    break;
                case ConnectionStream::Sending::Failed:
                    Close(*connection);
                    break;
                case ConnectionStream::Sending::Blocked:
                    if (!GiveToThread(FSlowReaders, *connection))
                        Answer(*connection);
                    break;
                }
            sending.clear();
        }
    }

    // Serves the loop's connections until the server stops or this thread
    // leaves the loop (see Leave).
    void RunLoop(Loop &loop)
    {
        Wake wake;
        wake.Loops = this;
        t_loop = &loop;
        t_wake = &wake;
        while (t_loop == &loop && !FStopping) {
            wake.Count = epoll_wait(loop.Epoll, wake.Events, EventsPerWake, StopCheckMilliseconds);
            wake.Next = 0;
            if (wake.Count < 0 && errno != EINTR) {
                // No epoll set (out of descriptors at the start): nothing to serve, no spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(StopCheckMilliseconds));
                continue;
            }
            if (wake.Count > 0) {
                std::lock_guard lock(loop.Mutex);
                for (int i = 0; i < wake.Count; ++i)
                    static_cast<Connection *>(wake.Events[i].data.ptr)->Idle = false;
            }
            while (t_loop == &loop && wake.Next < wake.Count) {
                auto &connection = *static_cast<Connection *>(wake.Events[wake.Next++].data.ptr);
                Serve(connection);
                if (t_loop == &loop)
                    wake.Served.push_back(&connection);
                else
                    Answer(connection);
            }
            if (t_loop == &loop)
                QueueAnswers(wake.Served);
            if (t_loop == &loop && Clock::now() >= loop.NextSweep) {
                loop.NextSweep = Clock::now() + SweepInterval;
                CloseIdle(loop, false);
            }
        }
        if (t_loop == &loop)
            CloseIdle(loop, true);
        t_loop = nullptr;
        t_wake = nullptr;
    }

    // Runs the requests the connection has sent; their answers wait in its
    // stream.
    void Serve(Connection &connection)
    {
        const CurrentConnection current(connection.Stream);
        try {
            do {
                bool closed = false;
                const bool served =
                    AnswerPlainPost(connection, closed) ||
                    FServer.process_request(connection.Stream, connection.RequestsLeft == 1, closed,
                                            nullptr);
                connection.Stream.TakeMark();
                if (!served || closed || connection.Stream.Finished() ||
                    --connection.RequestsLeft == 0 || FStopping) {
                    connection.Ending = true;
                    return;
                }
            } while (connection.Stream.HasInput());
        } catch (...) {
            connection.Ending = true;
        }
    }

    // Answers a plain POST (see PlainPosts) as cpp-httplib would, with its
    // handlers; false when the connection's next request is not one.
    bool AnswerPlainPost(Connection &connection, bool &closed)
    {
        const PlainPosts &posts = FServer.FPlainPosts;
        if (posts.handlers.empty() || !connection.Stream.FillIfEmpty())
            return false;
        httplib::Request request;
        std::string_view body;
        const std::size_t length = ReadPlainPost(connection.Stream.Unread(), posts, request, body);
        if (length == 0)
            return false;
        connection.Stream.get_remote_ip_and_port(request.remote_addr, request.remote_port);
        connection.Stream.get_local_ip_and_port(request.local_addr, request.local_port);
        closed = request.get_header_value("Connection") == "close";
        const bool lastOne = closed || connection.RequestsLeft == 1;

        httplib::Response response;
        response.version = "HTTP/1.1";
        try {
            if (!posts.preRouting ||
                posts.preRouting(request, response) != httplib::Server::HandlerResponse::Handled) {
                const httplib::ContentReader reader(
                    [body](const httplib::ContentReceiver &receive) {
                        return body.empty() || receive(body.data(), body.size());
                    },
                    [](const httplib::MultipartContentHeader &, const httplib::ContentReceiver &) {
                        return false;
                    });
                posts.handlers.find(request.path)->second(request, response, reader);
            }
        } catch (const std::exception &failure) {
            response.status = 500;
            response.set_header("EXCEPTION_WHAT", failure.what());
        } catch (...) {
            response.status = 500;
            response.set_header("EXCEPTION_WHAT", "UNKNOWN");
        }
        // The body is in the request's bytes: taken only now that the
        // handler has read it.
        connection.Stream.Consume(length);
        if (response.status == -1)
            response.status = 200;
        if (response.status >= 400 && posts.error)
            posts.error(request, response);

        if (lastOne)
            response.set_header("Connection", "close");
        else
            response.set_header("Keep-Alive",
                                "timeout=" + std::to_string(FServer.keep_alive_timeout_sec_) +
                                    ", max=" + std::to_string(FServer.keep_alive_max_count_));
        if (!response.has_header("Content-Type") && !response.body.empty())
            response.set_header("Content-Type", "text/plain");
        response.set_header("Content-Length", std::to_string(response.body.size()));
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                           ReasonPhrase(response.status) + "\r\n";
        for (const auto &[name, value] : response.headers)
            head.append(name).append(": ").append(value).append("\r\n");
        head += "\r\n";
        connection.Stream.write(head.data(), head.size());
        connection.Stream.write(response.body.data(), response.body.size());
        if (posts.logger)
            posts.logger(request, response);
        closed = lastOne;
        return true;
    }

    // Sends the connection's answers, then waits for its next request or ends it.
    void Answer(Connection &connection)
    {
        if (connection.Stream.Flush())
            AfterAnswer(connection);
        else
            Close(connection);
    }

    void AfterAnswer(Connection &connection)
    {
        if (connection.Ending || connection.Stream.Finished() || FStopping)
            Close(connection);
        else
            WaitForRequest(connection);
    }

    void WaitForRequest(Connection &connection)
    {
        Loop &loop = connection.Home;
        std::lock_guard lock(loop.Mutex);
        connection.Idle = true;
        connection.IdleSince = Clock::now();
        epoll_event event{.events = EPOLLIN | EPOLLONESHOT, .data = {.ptr = &connection}};
        epoll_ctl(loop.Epoll, EPOLL_CTL_MOD, connection.Socket, &event);
    }

    void Close(Connection &connection)
    {
        {
            std::lock_guard lock(connection.Home.Mutex);
            connection.Home.Connections.erase(&connection);
        }
        epoll_ctl(connection.Home.Epoll, EPOLL_CTL_DEL, connection.Socket, nullptr);
        ShutDownAndClose(connection.Socket);
        delete &connection;
    }

    // Ends the connections that wait for a request longer than keep-alive
    // allows, or all that wait.
    void CloseIdle(Loop &loop, bool all)
    {
        const auto oldest = Clock::now() - std::chrono::seconds(FServer.keep_alive_timeout_sec_);
        std::vector<Connection *> ended;
        {
            std::lock_guard lock(loop.Mutex);
            for (Connection *connection : loop.Connections)
                if (connection->Idle && (all || connection->IdleSince <= oldest))
                    ended.push_back(connection);
            for (Connection *connection : ended) {
                loop.Connections.erase(connection);
                epoll_ctl(loop.Epoll, EPOLL_CTL_DEL, connection->Socket, nullptr);
            }
        }
        for (Connection *connection : ended) {
            ShutDownAndClose(connection->Socket);
            delete connection;
        }
    }

    // Gives work (a loop that lost its thread, or a connection whose client
    // does not take its answer at once) to a waiting thread, or a new one;
    // false when there is none to be had.
    template <class Work>
    bool GiveToThread(std::vector<Work *> &queue, Work &work)
    {
        std::lock_guard lock(FThreadsMutex);
        if (FStopping)
            return false;
        queue.push_back(&work);
        if (FSpare >= FOrphans.size() + FSlowReaders.size()) {
            FThreadsWake.notify_one();
            return true;
        }
        if (FThreads.size() >= FLoops.size() + MaxWaitingThreads) {
            queue.pop_back();
            return false;
        }
        FThreads.emplace_back([this] { RunThread(nullptr); });
        return true;
    }

    BufferedHttpServer &FServer;
    std::vector<Loop> FLoops;
    std::size_t FNextLoop = 0; // the accepting thread's only
    std::atomic<bool> FStopping = false;
    std::mutex FThreadsMutex; // FThreads, FOrphans, FSlowReaders, FSpare
    std::condition_variable FThreadsWake;
    std::vector<std::thread> FThreads;
    std::vector<Loop *> FOrphans;            // loops that wait for a thread
    std::vector<Connection *> FSlowReaders; // sends that wait for a thread
    std::size_t FSpare = 0;                 // threads that wait for work
    std::mutex FSendMutex; // FToSend, FSenderAsleep, FSenderStopping
    std::condition_variable FSendWake;
    std::vector<Connection *> FToSend;
    bool FSenderAsleep = false;
    bool FSenderStopping = false;
    std::thread FSender;
};

BufferedHttpServer::BufferedHttpServer(SendGate gate) : FGate(std::move(gate))
{
    new_task_queue = [this] {
        WidenListenBacklog(svr_sock_);
        auto *loops = new ConnectionLoops(*this);
        FLoops = loops;
        return loops;
    };
}

bool BufferedHttpServer::process_and_close_socket(socket_t socket)
{
    FLoops->Adopt(socket);
    return true;
}

void WidenListenBacklog(int socket)
{
    listen(socket, SOMAXCONN);
}

void SendPendingResponse()
{
    if (t_connection)
        t_connection->Flush();
}

int CurrentConnectionSocket()
{
    return t_connection ? t_connection->socket() : -1;
}

void EndConnectionAfterRequest()
{
    if (t_connection)
        t_connection->Finish();
}

void LeaveConnectionLoop()
{
    if (t_loop)
        t_wake->Loops->Leave();
}

} // namespace zkt::sandbox
