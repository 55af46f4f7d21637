// zkt-sandbox: a local stand-in for the bank's middleware, the merchant
// server and the customer payment page.

#include "core/uConfig.h"
#include "sandbox/SandboxServer.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <pthread.h>
#include <thread>

namespace {

std::string DefaultDatabase()
{
    return (std::filesystem::path(zkt::ExecutablePath()).parent_path() / "zkt-sandbox.db").string();
}

} // namespace

int main(int argc, char **argv)
{
    using namespace zkt::sandbox;
    SandboxOptions options;
    options.database = DefaultDatabase();
    int payTimeoutSeconds = 300;
    bool printIni = false;

    CLI::App app{"zkt-sandbox: the bank's middleware, the merchant server and the customer "
                 "payment page on one local HTTP server, for trying ZAM Kosarix Tool without a "
                 "bank."};
    app.add_option("--bind", options.bind, "Address to listen on")->capture_default_str();
    app.add_option("--port", options.port, "Port to listen on; 0 picks a free one")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    app.add_option("--db", options.database,
                   "SQLite database file of the payments (\":memory:\" keeps nothing)")
        ->capture_default_str();
    app.add_flag("--multiref", options.multiref,
                 "Write complex values as multi-reference elements (href=\"#id\")");
    app.add_option("--trust-cert", options.trustCertificates,
                   "PEM certificate whose key may sign start documents (repeatable); without "
                   "one, signatures are not checked")
        ->check(CLI::ExistingFile);
    app.add_flag("--auto-pay", options.autoPay,
                 "Finish three-party payments at once with an approved test card");
    app.add_option("--pay-timeout", payTimeoutSeconds,
                   "Seconds a three-party payment waits for its payment page")
        ->capture_default_str()
        ->check(CLI::Range(1, 86400));
    app.add_flag("--print-ini", printIni,
                 "Print ZAMKosarixTool.ini with the addresses of --bind and --port, and exit");
    CLI11_PARSE(app, argc, argv);
    if (printIni) {
        if (options.port == 0) {
            std::cerr << "zkt-sandbox: --print-ini needs the port the sandbox listens on, not 0"
                      << std::endl;
            return 1;
        }
        std::cout << SandboxIniText(SandboxBaseUrl(options.bind, options.port));
        return 0;
    }
    options.payTimeout = std::chrono::seconds(payTimeoutSeconds);
    options.log = &std::cout;

    // SIGINT and SIGTERM go to one thread that stops the server; the server's
    // own threads inherit the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        SandboxServer server(options);
        std::cout << "zkt-sandbox listening on " << server.Url() << " (database "
                  << options.database << ")" << std::endl;
        std::atomic<bool> signalled = false;
        std::thread stopper([&] {
            int received = 0;
            sigwait(&signals, &received);
            signalled = true;
            std::cout << "zkt-sandbox stopping (" << (received == SIGINT ? "SIGINT" : "SIGTERM")
                      << ")" << std::endl;
            server.Stop();
        });
        // Run also returns, or throws, when the listening socket fails; the
        // stopper is woken then, as a thread left running would end the process.
        const auto joinStopper = [&] {
            if (!signalled)
                pthread_kill(stopper.native_handle(), SIGTERM);
            stopper.join();
        };
        try {
            server.Run();
        } catch (...) {
            joinStopper();
            throw;
        }
        joinStopper();
        std::cout << "zkt-sandbox stopped" << std::endl;
    } catch (const std::exception &error) {
        std::cerr << "zkt-sandbox: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
