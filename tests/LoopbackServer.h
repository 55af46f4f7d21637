#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace zkt::test {

// An HTTP server on 127.0.0.1 that answers every POST with a canned answer
// and keeps the last request for the test to examine.
class LoopbackServer {
  public:
    struct Answer {
        int status = 200;
        std::string contentType = "text/xml; charset=utf-8";
        std::string body;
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
            std::lock_guard lock(FMutex);
            FRequest.path = request.path;
            FRequest.body = request.body;
            FRequest.headers = request.headers;
            ++FRequest.count;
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

  private:
    int FSocket;
    int FPort = 0;
};

} // namespace zkt::test
