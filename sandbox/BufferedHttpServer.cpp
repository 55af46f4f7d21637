#include "sandbox/BufferedHttpServer.h"

#include "sandbox/ClientConnection.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zkt::sandbox {

namespace {

// A request and its headers fit many times over; a larger body is read
// straight into the reader's memory.
constexpr std::size_t ReadBufferBytes = 16 * 1024;
// A response larger than this (a big page) goes out in parts as it is written.
constexpr std::size_t SendThresholdBytes = 64 * 1024;
// How often a connection waiting for its next request looks whether the
// server is stopping.
constexpr int StopCheckMilliseconds = 50;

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
// until the request is done or the stream needs input.
class ConnectionStream final : public httplib::Stream {
  public:
    ConnectionStream(int socket, int readTimeoutMs, int writeTimeoutMs,
                     const BufferedHttpServer::SendGate &gate)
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

    // Sends what was written; false once the connection cannot take it.
    bool Flush()
    {
        if (!FOutput.empty() && FGate) {
            if (const std::string failure = FGate(); !failure.empty()) {
                FOutput = FailedAnswer(failure);
                FFinished = true;
            }
        }
        std::size_t sent = 0;
        while (!FBroken && sent < FOutput.size()) {
            const ssize_t n = send(FSocket, FOutput.data() + sent, FOutput.size() - sent,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0)
                sent += static_cast<std::size_t>(n);
            else if (errno != EINTR &&
                     ((errno != EAGAIN && errno != EWOULDBLOCK) || !Wait(POLLOUT, FWriteTimeoutMs)))
                FBroken = true;
        }
        FOutput.clear();
        return !FBroken;
    }

    // True when a request's first bytes are there, within the keep-alive time
    // and while the server listens.
    bool AwaitRequest(time_t keepAliveSeconds, const std::atomic<socket_t> &listening) const
    {
        if (FStart < FEnd)
            return true;
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::seconds(keepAliveSeconds);
        while (listening != INVALID_SOCKET) {
            pollfd watched{.fd = FSocket, .events = POLLIN, .revents = 0};
            const int ready = poll(&watched, 1, StopCheckMilliseconds);
            if (ready > 0)
                return true;
            if ((ready < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= until)
                return false;
        }
        return false;
    }

    void Finish() { FFinished = true; }
    bool Finished() const { return FFinished; }

  private:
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
        int ready;
        do
            ready = poll(&watched, 1, timeoutMs);
        while (ready < 0 && errno == EINTR);
        return ready > 0;
    }

    int FSocket;
    int FReadTimeoutMs;
    int FWriteTimeoutMs;
    const BufferedHttpServer::SendGate &FGate;
    std::vector<char> FInput;
    std::size_t FStart = 0; // unread input is [FStart, FEnd)
    std::size_t FEnd = 0;
    std::string FOutput;
    bool FBroken = false;
    bool FFinished = false;
    mutable bool FRemoteKnown = false;
    mutable std::string FRemoteIp;
    mutable int FRemotePort = 0;
    mutable bool FLocalKnown = false;
    mutable std::string FLocalIp;
    mutable int FLocalPort = 0;
};

// The connection the current thread serves, for the logger and the handlers.
thread_local ConnectionStream *t_connection = nullptr;

class ServedConnection {
  public:
    explicit ServedConnection(ConnectionStream &stream) { t_connection = &stream; }
    ~ServedConnection() { t_connection = nullptr; }
    ServedConnection(const ServedConnection &) = delete;
    ServedConnection &operator=(const ServedConnection &) = delete;
};

} // namespace

bool BufferedHttpServer::process_and_close_socket(socket_t socket)
{
    bool served = false;
    {
        ConnectionStream stream(socket, Milliseconds(read_timeout_sec_, read_timeout_usec_),
                                Milliseconds(write_timeout_sec_, write_timeout_usec_), FGate);
        const ServedConnection current(stream);
        for (std::size_t left = keep_alive_max_count_;
             left > 0 && svr_sock_ != INVALID_SOCKET &&
             stream.AwaitRequest(keep_alive_timeout_sec_, svr_sock_);
             --left) {
            bool closed = false;
            served = process_request(stream, left == 1, closed, nullptr);
            served = stream.Flush() && served;
            if (!served || closed || stream.Finished())
                break;
        }
    }
    shutdown(socket, SHUT_RDWR);
    close(socket);
    return served;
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

} // namespace zkt::sandbox
