#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace zkt::test {

// An HTTP server on 127.0.0.1 that answers every POST with a canned answer,
// after a delay when one is set, and keeps the last request for the test to
// examine.
class LoopbackServer {
  public:
    struct Answer {
        int status = 200;
        std::string contentType = "text/xml; charset=utf-8";
        std::string body;
        // How long the server waits before it answers; a server being stopped
        // waits no more.
        std::chrono::milliseconds delay{0};
    };
    struct Request {
        std::string path;
        std::string body;
        httplib::Headers headers;
        int count = 0;
    };

    LoopbackServer()
    {
        FServer.Post(".*", [this](const httplib::Request &request, httplib::Response &response) {
            std::unique_lock lock(FMutex);
            FRequest.path = request.path;
            FRequest.body = request.body;
            FRequest.headers = request.headers;
            ++FRequest.count;
            FWake.wait_for(lock, FAnswer.delay, [this] { return FStopping; });
            response.status = FAnswer.status;
            response.set_content(FAnswer.body, FAnswer.contentType.c_str());
        });
        FServer.set_tcp_nodelay(true); // no delayed-ACK wait between header and body
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        // Stopping a server that is not listening yet does not stop it: wait
        // (at most 5 s) until it listens, so that the destructor never hangs.
        for (int attempt = 0; attempt < 5000 && !FServer.is_running(); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackServer()
    {
        {
            std::lock_guard lock(FMutex);
            FStopping = true;
        }
        FWake.notify_all();
        FServer.stop();
        FThread.join();
    }

    void SetAnswer(Answer answer)
    {
        std::lock_guard lock(FMutex);
        FAnswer = std::move(answer);
    }
    Request LastRequest()
    {
        std::lock_guard lock(FMutex);
        return FRequest;
    }
    std::string Url(const std::string &path = "/mwaccesspublic/services/MWAccess") const
    {
        return "http://127.0.0.1:" + std::to_string(FPort) + path;
    }

  private:
    httplib::Server FServer;
    std::thread FThread;
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FStopping = false;
    Answer FAnswer;
    Request FRequest;
    int FPort = 0;
};

// A server that takes connections and never answers: the kernel completes the
// handshake for the listening socket, and nobody ever reads or writes.
class SilentServer {
  public:
    SilentServer() : FSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(FSocket, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(FSocket, 16) != 0 ||
            ::getsockname(FSocket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            ADD_FAILURE() << "cannot listen on the loopback address";
        FPort = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(FSocket); }
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;

    std::string Url(const std::string &path = "/mwaccesspublic/services/MWAccess") const
    {
        return "http://127.0.0.1:" + std::to_string(FPort) + path;
    }

  protected:
    int Socket() const { return FSocket; }

  private:
    int FSocket;
    int FPort = 0;
};

// A server that reads each request whole and closes the connection without
// a word, as a server that dies on it or a proxy that gives up does.
class HangUpServer : public SilentServer {
  public:
    HangUpServer() : FThread([this] { Serve(); }) {}
    ~HangUpServer()
    {
        // Wakes the accept; the thread ends on its failure.
        ::shutdown(Socket(), SHUT_RDWR);
        FThread.join();
    }

  private:
    void Serve()
    {
        for (;;) {
            const int connection = ::accept4(Socket(), nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return;
            // The body ends with the envelope's end tag; then the line goes dead.
            std::string request;
            char buffer[4096];
            while (request.find("Envelope>") == std::string::npos) {
                const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
                if (count <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(count));
            }
            ::close(connection);
        }
    }

    std::thread FThread;
};

} // namespace zkt::test
