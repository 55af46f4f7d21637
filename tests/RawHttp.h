#pragma once

// HTTP as raw bytes on a loopback socket, as a hostile or careless client
// sends it, and the responses read back as they came.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zkt::test {

// A client that writes raw bytes, as a hostile one would.
class RawConnection {
  public:
    // Replies wait at most this long: less than the server's 5 s read timeout,
    // so a server that waited for a body it was never sent has not answered.
    static constexpr int ReplySeconds = 3;

    // receiveBuffer: the bytes the client's side holds unread (0: the system's).
    explicit RawConnection(int port, int receiveBuffer = 0)
        : FSocket(socket(AF_INET, SOCK_STREAM, 0))
    {
        if (receiveBuffer > 0)
            setsockopt(FSocket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(FSocket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            ADD_FAILURE() << "cannot connect to port " << port;
        const timeval timeout{.tv_sec = ReplySeconds, .tv_usec = 0};
        setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        setsockopt(FSocket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    }
    ~RawConnection() { Close(); }
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    // What was sent before the connection failed.
    std::size_t Send(std::string_view bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const auto n = send(FSocket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        return sent;
    }

    // Whether the server has said something (or closed) within the time.
    bool Answered(int milliseconds) const
    {
        pollfd watched{.fd = FSocket, .events = POLLIN, .revents = 0};
        return poll(&watched, 1, milliseconds) > 0;
    }

    // Everything the server sends until it closes the connection, or until it
    // has been silent for ReplySeconds.
    std::string ReadToEnd()
    {
        std::string received;
        char buffer[65536];
        for (;;) {
            const auto n = recv(FSocket, buffer, sizeof buffer, 0);
            if (n <= 0)
                return received;
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Says it sends nothing more, and still reads.
    void ShutdownSending() { shutdown(FSocket, SHUT_WR); }
    // Ends the connection with a reset, as a client that gives up may.
    void Reset()
    {
        const linger hard{.l_onoff = 1, .l_linger = 0};
        setsockopt(FSocket, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        Close();
    }

    void Close()
    {
        if (FSocket >= 0)
            close(FSocket);
        FSocket = -1;
    }

  private:
    int FSocket;
};

inline int StatusOf(const std::string &response)
{
    return response.starts_with("HTTP/1.1 ") ? std::atoi(response.c_str() + 9) : -1;
}

inline std::size_t CountOf(const std::string &text, std::string_view part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

inline std::string Request(std::string_view method, std::string_view path, std::string_view headers,
                           std::string_view body = {})
{
    std::string request(method);
    request.append(" ").append(path).append(" HTTP/1.1\r\n");
    request.append(headers).append("\r\n").append(body);
    return request;
}

inline std::string Chunked(std::string_view body)
{
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    return size + std::string(body) + "\r\n0\r\n\r\n";
}

// The responses one after another on a connection, each body as long as its
// Content-Length says; an empty list when the bytes do not frame that way.
inline std::vector<std::pair<int, std::string>> ResponsesOf(std::string_view bytes)
{
    std::vector<std::pair<int, std::string>> responses;
    while (!bytes.empty()) {
        const auto head = bytes.find("\r\n\r\n");
        if (!bytes.starts_with("HTTP/1.1 ") || head == std::string_view::npos)
            return {};
        const int status = std::atoi(std::string(bytes.substr(9, 3)).c_str());
        const auto length = bytes.substr(0, head).find("Content-Length: ");
        const std::size_t size = length == std::string_view::npos
                                     ? 0
                                     : std::stoul(std::string(bytes.substr(length + 16, 20)));
        if (bytes.size() < head + 4 + size)
            return {};
        responses.emplace_back(status, std::string(bytes.substr(head + 4, size)));
        bytes.remove_prefix(head + 4 + size);
    }
    return responses;
}

} // namespace zkt::test
