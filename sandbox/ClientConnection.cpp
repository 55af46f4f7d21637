/*
 * Finds the socket behind a request from the addresses of its two ends, then watches or ends that
 * connection. The public methods each go through Socket(), which searches once and keeps the
 * result, and do nothing when it found none. The three ways to end differ in what the client sees:
 * End lets the answer arrive first, Reset aborts, CloseUnanswered closes in order but without an
 * answer. None of them closes the descriptor; they act on the connection and leave the number to
 * the server.
 */
#include "sandbox/ClientConnection.h"

#include "sandbox/BufferedHttpServer.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace zkt::sandbox {

namespace {

// Both limits apply to the draining in End, whichever is reached first, so one client cannot hold
// the thread for long.
constexpr auto DrainTime = std::chrono::seconds(1);
constexpr std::size_t DrainBytes = 8 * 1024 * 1024;

bool EndIs(int socket, SocketSide side, const std::string &address, int port)
{
    std::string host;
    int foundPort = 0;
    return SocketEnd(socket, side, host, foundPort) && host == address && foundPort == port;
}

} // namespace

bool SocketEnd(int socket, SocketSide side, std::string &host, int &port)
{
    sockaddr_storage end{};
    socklen_t length = sizeof end;
    const auto addressOf = side == SocketSide::Local ? getsockname : getpeername;
    if (addressOf(socket, reinterpret_cast<sockaddr *>(&end), &length) != 0)
        return false;
    // The port sits in a different structure for each address family; a socket of another family,
    // such as a Unix one, has no port and is refused.
    if (end.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in &>(end).sin_port);
    else if (end.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6 &>(end).sin6_port);
    else
        return false;
    char numeric[NI_MAXHOST];
    // NI_NUMERICHOST keeps this free of name lookups and gives text that can be compared with the
    // addresses a handler was told.
    if (getnameinfo(reinterpret_cast<sockaddr *>(&end), length, numeric, sizeof numeric, nullptr, 0,
                    NI_NUMERICHOST) != 0)
        return false;
    host = numeric;
    return true;
}

ClientConnection::ClientConnection(std::string localAddress, int localPort,
                                   std::string remoteAddress, int remotePort)
    : FLocalAddress(std::move(localAddress)), FLocalPort(localPort),
      FRemoteAddress(std::move(remoteAddress)), FRemotePort(remotePort)
{
}

int ClientConnection::Socket()
{
    if (FLookedUp)
        return FSocket;
    // Set before the search, so that a failed one is remembered too and later calls return -1
    // without going through the descriptors again.
    FLookedUp = true;
    // The connection the current thread serves, when the server says which.
    if (const int current = CurrentConnectionSocket();
        current >= 0 && EndIs(current, SocketSide::Remote, FRemoteAddress, FRemotePort) &&
        EndIs(current, SocketSide::Local, FLocalAddress, FLocalPort)) {
        FSocket = current;
        return FSocket;
    }
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end;
         !error && entry != end; entry.increment(error)) {
        int descriptor = -1;
        try {
            descriptor = std::stoi(entry->path().filename().string());
        } catch (const std::exception &) {
            continue;
        }
        struct stat status {};
        if (fstat(descriptor, &status) != 0 || !S_ISSOCK(status.st_mode))
            continue;
        // Both ends must fit: a listening port is shared by many connections, and only the pair of
        // ends tells one from another.
        if (EndIs(descriptor, SocketSide::Remote, FRemoteAddress, FRemotePort) &&
            EndIs(descriptor, SocketSide::Local, FLocalAddress, FLocalPort)) {
            FSocket = descriptor;
            break;
        }
    }
    return FSocket;
}

bool ClientConnection::Gone()
{
    const int socket = Socket();
    if (socket < 0)
        return false;
    // A timeout of 0 makes this a glance, not a wait. Unread data does not count as gone, as
    // POLLIN is not asked for.
    pollfd watched{.fd = socket, .events = POLLRDHUP, .revents = 0};
    return poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void ClientConnection::End()
{
    const int socket = Socket();
    if (socket < 0)
        return;
    // The response has to go out before SHUT_WR, after which nothing more can be written to the
    // socket.
    SendPendingResponse();
    EndConnectionAfterRequest();
    shutdown(socket, SHUT_WR);
    LeaveConnectionLoop();
    const auto until = std::chrono::steady_clock::now() + DrainTime;
    std::size_t drained = 0;
    char dropped[16384];
    while (drained < DrainBytes) {
        // The time left is worked out anew each round, so a client that sends a few bytes at a
        // time cannot stretch the wait beyond DrainTime.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        pollfd watched{.fd = socket, .events = POLLIN, .revents = 0};
        if (left <= 0 || poll(&watched, 1, static_cast<int>(left)) <= 0)
            break;
        const auto n = recv(socket, dropped, sizeof dropped, MSG_DONTWAIT);
        if (n <= 0)
            break; // the client has closed its end
        drained += static_cast<std::size_t>(n);
    }
    // cpp-httplib's next read sees the end and closes the socket.
    shutdown(socket, SHUT_RD);
}

void ClientConnection::Reset()
{
    const int socket = Socket();
    if (socket < 0)
        return;
    EndConnectionAfterRequest();
    // Connecting a TCP socket to AF_UNSPEC drops its connection with a
    // reset, and the descriptor stays cpp-httplib's to close.
    const linger abort{.l_onoff = 1, .l_linger = 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    connect(socket, &unspecified, sizeof unspecified);
}

void ClientConnection::CloseUnanswered()
{
    const int socket = Socket();
    if (socket < 0)
        return;
    EndConnectionAfterRequest();
    // Shutting down both directions ends the connection at once, while the descriptor stays valid
    // for the server to close.
    shutdown(socket, SHUT_RDWR);
}

} // namespace zkt::sandbox
