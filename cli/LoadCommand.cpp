#include "cli/CertificateDatabaseAccess.h"
#include "cli/Command.h"
#include "cli/CommandInputs.h"
#include "cli/ConnectionOptions.h"
#include "cli/ProfileOption.h"
#include "cli/ServerAddresses.h"
#include "load/LoadReport.h"
#include "load/LoadRun.h"
#include "transaction/TransactionKindNames.h"
#include "transaction/TransactionLog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace zkt::cli {

namespace {

struct LoadOptions {
    std::string kind;
    std::string road = "direct";
    std::string iniPath;
    std::vector<std::string> settings;
    int clients = 4;
    // 0: not given.
    std::uint64_t requests = 0;
    double duration = 0;
    double rate = 0;
    double warmup = 0;
    bool freshId = false;
    bool log = false;
    bool json = false;
    std::string certificate;
    bool noSignature = false;
    ConnectionOptions connection;
};

std::chrono::steady_clock::duration SecondsOf(double seconds)
{
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

load::LoadSettings Settings(const LoadOptions &options)
{
    load::LoadSettings settings;
    settings.kind = RequireTransactionKind(options.kind);
    if (options.requests == 0 && options.duration == 0)
        throw UsageError("A load run needs a bound: give --requests M or --duration SECONDS.");
    if (options.freshId && settings.kind != tkThreePartyPayment &&
        settings.kind != tkTwoPartyPayment)
        throw UsageError("--fresh-id is for the payments (three-party, two-party) only.");
    settings.road = options.road == "direct" ? load::Road::Direct : load::Road::Indirect;
    settings.inputs = InputRows(settings.kind, "", options.settings);
    const ServerConfiguration config = LoadConfiguration(options.iniPath);
    settings.url =
        settings.road == load::Road::Direct ? config.MWAccessUrl() : config.KosarixServiceUrl();
    settings.clients = options.clients;
    if (options.requests > 0)
        settings.bounds.requests = options.requests;
    if (options.duration > 0)
        settings.bounds.duration = SecondsOf(options.duration);
    if (options.rate > 0)
        settings.bounds.rate = options.rate;
    settings.bounds.warmup = SecondsOf(options.warmup);
    settings.freshId = options.freshId;
    settings.sign = !options.noSignature;
    settings.certificate = options.certificate;
    settings.password = DatabasePassword;
    settings.unsignedReason = SayUnsigned;
    settings.transport = CallSettings(options.connection, settings.kind == tkThreePartyPayment);
    if (options.log)
        settings.logPath = TransactionLogFileName;
    return settings;
}

// glibc's thread cache keeps seven freed blocks of each size. The answer
// documents of a request free some forty nodes of one size at once, and the
// rest went the allocator's slow way out and back in: the allocator's share
// of a request fell from 22% to 16% with a larger cache. Its size is read
// from the environment as a program starts, so the run starts zkt anew with
// a larger one, unless the environment tunes glibc already. Should that
// fail, the run goes on as it is.
void RestartWithLargerAllocationCache()
{
    if (std::getenv("GLIBC_TUNABLES"))
        return;
    std::string line;
    {
        std::ifstream file("/proc/self/cmdline", std::ios::binary);
        line.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    if (line.empty() || line.back() != '\0')
        return;
    std::vector<char *> arguments;
    for (std::size_t start = 0; start < line.size(); start = line.find('\0', start) + 1)
        arguments.push_back(line.data() + start);
    arguments.push_back(nullptr);
    ::setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=64", 1);
    ::execv("/proc/self/exe", arguments.data());
    ::unsetenv("GLIBC_TUNABLES");
}

int RunLoadCommand(const LoadOptions &options)
{
    // Before anything is read: a file given as a pipe would be empty the second time.
    RestartWithLargerAllocationCache();
    load::LoadSettings settings = Settings(options);
    // The progress line rewrites itself, which only a terminal shows as meant.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    if (terminal)
        settings.progress = [](const load::LoadProgress &progress) {
            std::fprintf(stderr, "\r%s\033[K", load::ProgressLine(progress).c_str());
            std::fflush(stderr);
        };
    CatchInterruptions();

    const load::LoadResult result = load::RunLoad(settings);
    if (terminal)
        std::fprintf(stderr, "\r\033[K");
    std::cout << (options.json ? load::LoadReportJson(settings, result)
                               : load::LoadReportText(settings, result))
              << std::flush;
    if (result.lostLogEntries > 0)
        std::fprintf(stderr, "zkt: %llu log entries could not be written, the first: %s\n",
                     static_cast<unsigned long long>(result.lostLogEntries),
                     result.logFailure.c_str());
    if (const auto interrupted = InterruptionExitCode())
        return *interrupted;
    if (result.successes != result.requests)
        return 1;
    return result.lostLogEntries > 0 ? 3 : 0;
}

} // namespace

Command AddLoadCommand(CLI::App &app)
{
    auto options = std::make_shared<LoadOptions>();
    CLI::App *command = app.add_subcommand(
        "load", "Send one kind of transaction many times from several clients at once");
    AddKindAndRoadOptions(*command, options->kind, options->road);
    command->add_option("--ini", options->iniPath, IniOptionHelp);
    AddProfileOption(*command, options->iniPath);
    command
        ->add_option("--set", options->settings,
                     "Replace the value of the input row NAME (any case); repeatable")
        ->type_name("NAME=VALUE");
    command
        ->add_option("--clients", options->clients,
                     "Clients sending at once, each on its own connection (default 4)")
        ->check(CLI::Range(1, 1000))
        ->type_name("N");
    command->add_option("--requests", options->requests, "Stop after M requests")
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1'000'000'000}))
        ->type_name("M");
    command->add_option("--duration", options->duration, "Stop after SECONDS")
        ->check(CLI::Range(0.001, 86400.0))
        ->type_name("SECONDS");
    command
        ->add_option("--rate", options->rate,
                     "A fixed arrival rate of all clients together; latencies count from each "
                     "request's intended start")
        ->check(CLI::Range(0.001, 10'000'000.0))
        ->type_name("PER_SECOND");
    command
        ->add_option("--warmup", options->warmup,
                     "Send for SECONDS first and leave those requests out of the figures")
        ->check(CLI::Range(0.0, 3600.0))
        ->type_name("SECONDS");
    command->add_flag("--fresh-id", options->freshId,
                      "Payments: a new transaction id from an id-generation call before each "
                      "(not counted)");
    command->add_flag("--log", options->log,
                      "Append every direct-road start to ZAMKosarixTool.log, as zkt send does");
    command->add_flag("--json", options->json, "Print the report as one JSON object");
    AddSigningOptions(*command, options->certificate, options->noSignature);
    AddConnectionOptions(*command, options->connection);
    command->footer(
        "Each request is sent as zkt send sends it. The run stops after --requests or\n"
        "--duration, whichever comes first (one of them is needed), leaving out --warmup.\n"
        "The report: requests, successes, errors by class (connection, HTTP status, SOAP\n"
        "fault, message codes other than SIKER..., other), throughput and the latency\n"
        "percentiles. Without --rate every client sends its next request when the answer\n"
        "to the last one is in.\n"
        "The direct road writes no log entries unless --log is given: a log of a hundred\n"
        "thousand starts helps nobody.\n"
        "A time-out (--timeout, --connect-timeout) counts as a connection error.\n"
        "Ctrl-C stops the run: the requests under way are aborted and left out, and the\n"
        "report still comes; a second Ctrl-C ends zkt at once.\n"
        "Exit status 0 when every request succeeded, 1 when one failed, 2 for a usage\n"
        "error, 3 when every request succeeded but a log entry could not be written,\n"
        "130 after Ctrl-C.");
    return {command, [options] { return RunLoadCommand(*options); }};
}

} // namespace zkt::cli
