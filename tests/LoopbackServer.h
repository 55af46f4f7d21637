#pragma once

#include <httplib.h>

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

} // namespace zkt::test
