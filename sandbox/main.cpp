// zkt-sandbox: a local stand-in for the bank's middleware, the merchant
// server and the customer payment page.

#include "core/Version.h"
#include "core/uConfig.h"
#include "sandbox/SandboxServer.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <malloc.h>
#include <pthread.h>
#include <thread>

namespace {

// Kept apart from 1, which stands for a sandbox that could not start, so that a script can tell a
// wrong command line from a failed start.
constexpr int UsageErrorStatus = 2;
constexpr const char *ExitStatusHelp =
    "SIGHUP reads the faults file again; a bad one is refused and the rules in force stay.\n"
    "Exit status: 0 after a stop by Ctrl-C or SIGTERM (a second one ends it at once, with "
    "128 + the signal's number); 1 when it cannot start: the database, a certificate, the "
    "faults file or the port, as the message says; 2 for a usage error.";

// Knows the two stop signals only; WaitForStopSignal handles SIGHUP itself and does not return it.
const char *SignalName(int signal)
{
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

// Waits for SIGINT or SIGTERM and returns it; a SIGHUP meanwhile reloads the
// faults file.
int WaitForStopSignal(const sigset_t &signals, zkt::sandbox::SandboxServer &server,
                      const std::string &faultsFile)
{
    // The signals must be blocked in every thread before this runs: sigwait takes them from the
    // pending set, and an unblocked one would go to its default action, which ends the process.
    // Taking them here also means that the reload and the output run as ordinary code, free of the
    // limits of a signal handler.
    for (;;) {
        int received = 0;
        sigwait(&signals, &received);
        if (received != SIGHUP)
            return received;
        if (faultsFile.empty()) {
            std::cout << "zkt-sandbox: SIGHUP, but there is no faults file (--faults FILE) to "
                         "read again"
                      << std::endl;
            continue;
        }
        // A faults file that cannot be used must not end a running sandbox, so the error is
        // reported and the wait goes on.
        try {
            const auto count = server.ReloadFaults();
            std::cout << "zkt-sandbox: faults file " << faultsFile << " read again: " << count
                      << (count == 1 ? " rule" : " rules") << std::endl;
        } catch (const std::exception &error) {
            std::cerr << "zkt-sandbox: " << error.what()
                      << " The faults file is refused; the rules in force stay." << std::endl;
        }
    }
}

// A failure's message and what the user can do about it, as two sentences.
std::string WithHint(std::string message, const char *hint)
{
    // Adds the full stop only where the message has none: "Cannot open x" with a hint "Do y."
    // becomes "Cannot open x. Do y."
    if (!message.ends_with('.'))
        message += '.';
    return message + " " + hint;
}

// $XDG_STATE_HOME/zam-kosarix-tool/sandbox.db (~/.local/state without it):
// the user's own, never the executable's folder, which a package owns.
std::filesystem::path DefaultDatabase()
{
    const char *state = std::getenv("XDG_STATE_HOME");
    const char *home = std::getenv("HOME");
    // XDG_STATE_HOME counts only as an absolute path; a relative one such as "state" is passed
    // over, as the XDG rules ask, and HOME is used. With HOME=/home/u the result is
    // /home/u/.local/state/zam-kosarix-tool/sandbox.db.
    const std::filesystem::path base =
        state && *state == '/'
            ? std::filesystem::path(state)
            : std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "state";
    return base / "zam-kosarix-tool" / "sandbox.db";
}

} // namespace

// Reads the options, settles what the parser cannot check by itself, blocks the signals and then
// runs the server in this thread while a second thread waits for signals. The usage checks and
// --print-ini come before the database folder is made, so those runs leave nothing behind on the
// disk.
int main(int argc, char **argv)
{
    using namespace zkt::sandbox;
    SandboxOptions options;
    options.database.clear(); // the default's folder is made only when it is used
    // A plain int for the parser and its range check; it is turned into the seconds of the options
    // after parsing.
    int payTimeoutSeconds = 300;
    bool printIni = false;

    CLI::App app{"zkt-sandbox: the bank's middleware, the merchant server and the customer "
                 "payment page on one local HTTP server, for trying ZAM Kosarix Tool without a "
                 "bank."};
    app.footer(ExitStatusHelp);
    app.set_version_flag("--version", zkt::VersionLine("zkt-sandbox"));
    app.add_option("--bind", options.bind, "Address to listen on")->capture_default_str();
    app.add_option("--port", options.port, "Port to listen on; 0 picks a free one")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    // The default is told, not shown: shown, the build folder would be in the man page.
    app.add_option("--db", options.database,
                   "SQLite database file of the payments, $XDG_STATE_HOME/zam-kosarix-tool/"
                   "sandbox.db by default (~/.local/state without XDG_STATE_HOME; \":memory:\" "
                   "keeps nothing)");
    app.add_flag("--multiref", options.multiref,
                 "Write complex values as multi-reference elements (href=\"#id\")");
    app.add_option("--trust-cert", options.trustCertificates,
                   "PEM certificate whose key may sign start documents (repeatable); a start "
                   "document must then carry a signature one of them verifies. Without one, "
                   "signatures are not checked")
        ->check(CLI::ExistingFile);
    app.add_flag("--allow-unsigned", options.allowUnsigned,
                 "With --trust-cert, still take start documents that carry no signature");
    app.add_flag("--auto-pay", options.autoPay,
                 "Finish three-party payments at once with an approved test card");
    app.add_option("--pay-timeout", payTimeoutSeconds,
                   "Seconds a three-party payment waits for its payment page")
        ->capture_default_str()
        ->check(CLI::Range(1, 86400));
    // Kept as text because the parser stores strings; the validator only tests it, and the value
    // is parsed again once all checks have passed.
    std::string delay;
    app.add_option("--delay", delay,
                   "Wait MS milliseconds before every SOAP answer, give or take up to JITTER")
        ->type_name("MS[:JITTER]")
        ->check(CLI::Validator(
            [](const std::string &text) {
                // CLI11 takes an empty string from a validator as success and other text as the
                // error to show.
                return ParseAnswerDelay(text)
                           ? std::string()
                           : "--delay takes MS or MS:JITTER in whole milliseconds (JITTER at "
                             "most MS, MS at most 600000), such as 200 or 200:50";
            },
            "MS[:JITTER]"));
    app.add_option("--faults", options.faultsFile,
                   "YAML file of rules that make SOAP calls slow or fail (see the README); "
                   "SIGHUP reads it again")
        ->check(CLI::ExistingFile);
    app.add_option("--tls-cert", options.tlsCertificate,
                   "Serve https with this PEM certificate (chain); needs --tls-key")
        ->check(CLI::ExistingFile);
    app.add_option("--tls-key", options.tlsKey, "The PEM private key of --tls-cert")
        ->check(CLI::ExistingFile);
    app.add_option("--admin-token", options.adminToken,
                   "Let other machines use the admin API (/__admin/) with \"Authorization: "
                   "Bearer TOKEN\"; without it only this machine may");
    app.add_flag("--print-ini", printIni,
                 "Print ZAMKosarixTool.ini with the addresses of --bind and --port, and exit");
    // Success has to be caught first, since CLI11 derives it from ParseError; the other way round
    // --help would end with the usage error status. For other errors exit prints the message, and
    // its own status is replaced by UsageErrorStatus.
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success &done) {
        return app.exit(done); // --help, --version
    } catch (const CLI::ParseError &error) {
        app.exit(error);
        return UsageErrorStatus;
    }
    if (printIni) {
        // Port 0 is settled only when the server listens, and this path does not start one, so
        // there would be no usable address to print.
        if (options.port == 0) {
            std::cerr << "zkt-sandbox: --print-ini needs the port the sandbox listens on, not 0"
                      << std::endl;
            return UsageErrorStatus;
        }
        std::cout << SandboxIniText(
            SandboxBaseUrl(options.bind, options.port, !options.tlsCertificate.empty()));
        return 0;
    }
    // True when exactly one of the two is given; with both or neither the run goes on.
    if (options.tlsCertificate.empty() != options.tlsKey.empty()) {
        std::cerr << "zkt-sandbox: https needs both --tls-cert and --tls-key" << std::endl;
        return UsageErrorStatus;
    }
    // The validator has already accepted this text, so the result holds a value and can be
    // dereferenced.
    if (!delay.empty())
        options.delay = *ParseAnswerDelay(delay);
    // Reached without --db. The folder has to exist first, because SQLite creates a database file
    // but not the directories above it.
    if (options.database.empty()) {
        const auto database = DefaultDatabase();
        std::error_code ignored; // opening the database says what is wrong
        std::filesystem::create_directories(database.parent_path(), ignored);
        options.database = database.string();
    }
    options.payTimeout = std::chrono::seconds(payTimeoutSeconds);
    options.log = &std::cout;
    // The handler threads allocate and free a request's worth of memory each
    // time; glibc's default gives it back to the system (two madvise calls
    // a request) only to ask for it again.
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);

    // SIGINT and SIGTERM go to one thread that stops the server; the server's
    // own threads inherit the blocked mask.
    sigset_t signals;
    // The mask is set before the server and the stopper exist, because a thread takes over the
    // mask of the thread that creates it. A thread started earlier would still have these signals
    // unblocked and could be ended by them.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        // Built inside the try, so a failure here reaches the handlers below before there is a
        // stopper thread to wake.
        SandboxServer server(options);
        std::cout << "zkt-sandbox listening on " << server.BoundUrl() << " (database "
                  << options.database << ")" << std::endl;
        // Tells the stopper whether a SIGTERM came from wakeStopper or from outside. It is written
        // by this thread and read by the other, hence atomic.
        std::atomic<bool> served = false;
        // Waits twice. The first stop signal calls Stop while Run is still going in the main
        // thread; the second wait then ends either by wakeStopper, with served set, or by another
        // signal from the user. SIGHUP is still handled during both waits.
        std::thread stopper([&] {
            int received = WaitForStopSignal(signals, server, options.faultsFile);
            if (served)
                return;
            std::cout << "zkt-sandbox stopping (" << SignalName(received)
                      << "; another one ends it at once)" << std::endl;
            server.Stop();
            // Stopping waits for the requests in progress; a second signal
            // does not.
            received = WaitForStopSignal(signals, server, options.faultsFile);
            if (served)
                return;
            std::cout << "zkt-sandbox ended at once (" << SignalName(received) << ")" << std::endl;
            // Leaves without destructors or waiting for other threads, which could hang on the
            // very requests the user wants to cut short. The status follows the shell's habit:
            // SIGINT (2) gives 130, SIGTERM (15) gives 143.
            std::_Exit(128 + received);
        });
        // Run also returns, or throws, when the listening socket fails; the
        // stopper is woken then, as a thread left running would end the process.
        const auto wakeStopper = [&] {
            // Set before the signal is sent, so the stopper finds it true when sigwait returns.
            // The signal goes to that one thread, and the join keeps the server and the captured
            // variables alive until it has finished.
            served = true;
            pthread_kill(stopper.native_handle(), SIGTERM);
            stopper.join();
        };
        try {
            server.Run();
        } catch (...) {
            // The stopper must be joined before the exception leaves this block: the destructor of
            // a thread that is still joinable calls std::terminate, and the handlers below would
            // not get to print their message.
            wakeStopper();
            throw;
        }
        wakeStopper();
        std::cout << "zkt-sandbox stopped" << std::endl;
    } catch (const StoreOpenError &error) {
        std::cerr << "zkt-sandbox: "
                  << WithHint(error.what(), "Choose another file with --db FILE, or --db "
                                            ":memory: to keep nothing.")
                  << std::endl;
        return 1;
    } catch (const FaultsFileError &error) {
        std::cerr << "zkt-sandbox: "
                  << WithHint(error.what(), "Mend the faults file, or start without --faults.")
                  << std::endl;
        return 1;
    } catch (const ListenError &error) {
        // A taken port and an address that cannot be used call for different advice, so the hint
        // depends on PortTaken.
        std::cerr << "zkt-sandbox: "
                  << (error.PortTaken()
                          ? WithHint(error.what(), "Another program (another zkt-sandbox, say) "
                                                   "holds the port; choose another with --port "
                                                   "PORT, or --port 0 for a free one.")
                          : WithHint(error.what(), "Choose an address of this machine with "
                                                   "--bind ADDRESS."))
                  << std::endl;
        // The general handler comes last because handlers are tried in order; it takes what the
        // typed ones above do not and has no hint to add.
        return 1;
    } catch (const std::exception &error) {
        std::cerr << "zkt-sandbox: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
