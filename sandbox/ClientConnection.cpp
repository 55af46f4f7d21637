#include "sandbox/ClientConnection.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace zkt::sandbox {

namespace {

using AddressOf = int (*)(int, sockaddr *, socklen_t *);

constexpr auto DrainTime = std::chrono::seconds(1);
constexpr std::size_t DrainBytes = 8 * 1024 * 1024;

// One end of a socket as cpp-httplib writes it: the numeric host and the port.
bool EndIs(int socket, AddressOf addressOf, const std::string &address, int port)
{
    sockaddr_storage end{};
    socklen_t length = sizeof end;
    if (addressOf(socket, reinterpret_cast<sockaddr *>(&end), &length) != 0)
        return false;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<sockaddr *>(&end), length, host, sizeof host, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return false;
    return address == host && std::to_string(port) == service;
}

} // namespace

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
    FLookedUp = true;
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
        if (EndIs(descriptor, getpeername, FRemoteAddress, FRemotePort) &&
            EndIs(descriptor, getsockname, FLocalAddress, FLocalPort)) {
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
    pollfd watched{.fd = socket, .events = POLLRDHUP, .revents = 0};
    return poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void ClientConnection::End()
{
    const int socket = Socket();
    if (socket < 0)
        return;
    shutdown(socket, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + DrainTime;
    std::size_t drained = 0;
    char dropped[16384];
    while (drained < DrainBytes) {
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
    if (socket >= 0)
        shutdown(socket, SHUT_RDWR);
}

} // namespace zkt::sandbox
