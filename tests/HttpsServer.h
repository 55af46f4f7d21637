#pragma once

#include "tests/TestFiles.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace zkt::test {

// An https server on 127.0.0.1 with a self-signed certificate made in folder
// (CertificateFile(), for the tests that trust it); every POST gets body as
// text/xml.
class HttpsServer {
  public:
    HttpsServer(const std::filesystem::path &folder, const std::string &body)
        : FCertificate((folder / "cert.pem").string())
    {
        const auto key = (folder / "key.pem").string();
        const std::string command =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
            key + "' -out '" + FCertificate + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0)
            ADD_FAILURE() << "openssl cannot make a certificate";
        FServer = std::make_unique<httplib::SSLServer>(FCertificate.c_str(), key.c_str());
        FServer->Post(".*", [body](const httplib::Request &, httplib::Response &response) {
            response.set_content(body, "text/xml");
        });
        FPort = FServer->bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer->listen_after_bind(); });
        // Stopping a server that is not listening yet does not stop it: wait
        // (at most 5 s) until it listens, so that the destructor never hangs.
        for (int attempt = 0; attempt < 5000 && !FServer->is_running(); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~HttpsServer()
    {
        FServer->stop();
        FThread.join();
    }
    HttpsServer(const HttpsServer &) = delete;
    HttpsServer &operator=(const HttpsServer &) = delete;

    std::string Url(const std::string &path = "/mw") const
    {
        return "https://127.0.0.1:" + std::to_string(FPort) + path;
    }
    const std::string &CertificateFile() const { return FCertificate; }

  private:
    std::string FCertificate;
    std::unique_ptr<httplib::SSLServer> FServer;
    std::thread FThread;
    int FPort = 0;
};

} // namespace zkt::test
