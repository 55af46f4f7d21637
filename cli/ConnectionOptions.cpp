/*
 * Turns the connection options into the settings of a call and lets a signal abort calls. The
 * calls and the signal handler share one cancel flag: CallSettings hands out its address, and
 * OnInterrupt sets it once CatchInterruptions has installed the handler. The handler also keeps
 * the signal's number, from which InterruptionExitCode makes the exit status.
 */
#include "cli/ConnectionOptions.h"

#include "cli/OptionChecks.h"
#include "services/CallCancel.h"

#include <csignal>

namespace zkt::cli {

namespace {

constexpr auto DefaultExchangeTimeout = std::chrono::seconds(120);
// A day: longer is no time-out a person means.
constexpr double MaxSeconds = 86400;

// What a handler may touch: a lock-free flag and a sig_atomic_t.
CallCancel GInterruption("interrupted by the user");
volatile std::sig_atomic_t GInterruptSignal = 0;

extern "C" void OnInterrupt(int signal)
{
    // The number is stored before the flag is set, so that whoever reacts to the cancelled call
    // already finds an exit code.
    GInterruptSignal = signal;
    GInterruption.Cancel();
}

std::chrono::milliseconds Milliseconds(double seconds)
{
    // Adding a half rounds to the nearest millisecond, since the cast cuts off: 0.0296 s gives
    // 30.1 and so 30 ms.
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
}

} // namespace

void AddConnectionOptions(CLI::App &command, ConnectionOptions &options)
{
    command
        .add_option("--timeout", options.timeout,
                    "Give up a call after SECONDS in all (0: never); default 120, and no limit "
                    "for a three-party payment, which waits for the buyer")
        ->type_name("SECONDS")
        ->check(NumberRange(0, MaxSeconds));
    command
        .add_option("--connect-timeout", options.connectTimeout,
                    "Give up connecting after SECONDS (default 30)")
        ->type_name("SECONDS")
        ->check(NumberRange(0.001, MaxSeconds));
    command
        .add_option("--cacert", options.caFile,
                    "Trust the certificate authorities of this PEM FILE for https (default: "
                    "CURL_CA_BUNDLE, else SSL_CERT_FILE, else the system's)")
        ->type_name("FILE")
        ->check(CLI::ExistingFile);
}

TransportSettings CallSettings(const ConnectionOptions &options, bool waitsForAPerson)
{
    TransportSettings settings;
    settings.connectTimeout = Milliseconds(options.connectTimeout);
    // The default of -1 marks an option not given, because 0 is a real choice meaning no limit.
    if (options.timeout >= 0)
        settings.timeout = Milliseconds(options.timeout);
    else if (!waitsForAPerson)
        settings.timeout = DefaultExchangeTimeout;
    settings.keepAlive = true;
    settings.caFile = options.caFile;
    settings.cancel = &GInterruption;
    return settings;
}

void CatchInterruptions()
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // The handler is removed as it runs, so the same signal a second time takes its default action
    // and ends the process.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

std::optional<int> InterruptionExitCode()
{
    if (GInterruptSignal == 0)
        return std::nullopt;
    // The shell's convention: SIGINT (2) gives 130, SIGTERM (15) gives 143.
    return 128 + GInterruptSignal;
}

} // namespace zkt::cli
