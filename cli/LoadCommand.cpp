/*
 * Runs a load test from the command line and merges the histogram logs of earlier runs into one
 * report. AddLoadCommand binds the options and returns an action that calls RunMerge or
 * RunLoadCommand. For a run, Settings turns the raw options into checked load settings, RunLoad
 * does the sending, and its result goes on to the histogram, the thresholds, the report and
 * LoadExitCode. The work before the first request is ordered so that bad options end the command
 * early, and the restart with a larger allocation cache has to come before any input is consumed.
 */
#include "cli/CertificateDatabaseAccess.h"
#include "cli/Command.h"
#include "cli/CommandInputs.h"
#include "cli/ConnectionOptions.h"
#include "cli/OptionChecks.h"
#include "cli/ProfileOption.h"
#include "cli/ServerAddresses.h"
#include "load/HistogramLog.h"
#include "load/LoadReport.h"
#include "load/LoadRun.h"
#include "transaction/TransactionKindNames.h"
#include "transaction/TransactionLog.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace zkt::cli {

namespace {

// Holds the options as parsed, before they are checked against one another. The zeros of duration
// and rate mean not given, as for requests, while a warmup of zero is an ordinary value meaning
// none.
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
    std::vector<std::string> thresholds;
    std::string stages;
    std::string histogramPath;
    ConnectionOptions connection;
};

struct MergeOptions {
    std::vector<std::string> files;
    bool json = false;
    std::vector<std::string> thresholds;
};

// The cast cuts off what is finer than one tick of the steady clock.
std::chrono::steady_clock::duration SecondsOf(double seconds)
{
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

constexpr const char *StagesForm = "DURATION:RATE,... as 10s:50,30s:200,10s:0 (durations in s, "
                                   "ms or m; rates in requests a second)";

// "10s", "500ms", "2m" or plain seconds.
std::optional<double> SecondsOfText(std::string_view text)
{
    double factor = 1;
    // "ms" has to be tested before "s", as it ends in "s" too: "10ms" would otherwise lose only
    // its last letter, and the "m" left behind would make the number unreadable.
    if (text.ends_with("ms")) {
        factor = 0.001;
        text.remove_suffix(2);
    } else if (text.ends_with("s")) {
        text.remove_suffix(1);
    } else if (text.ends_with("m")) {
        factor = 60;
        text.remove_suffix(1);
    }
    double value = 0;
    const auto [end, problem] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // The number has to fill the whole text. The fixed format knows no exponent, so "1e3" stops at
    // the "e" and is refused, as are an empty text and a negative value.
    if (text.empty() || problem != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    // "500ms" gives 500 * 0.001 = 0.5 and "2m" gives 2 * 60 = 120.
    return value * factor;
}

// Cuts the text at its commas and each part at its colon. "10s:50,30s:200" becomes a stage of 10 s
// with rate 50 and one of 30 s with rate 200, 40 s in all. Any part that cannot be read refuses
// the whole text, so no stage is dropped silently.
std::vector<load::Stage> ParseStages(const std::string &text)
{
    std::vector<load::Stage> stages;
    double total = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        // Without a further comma the position is npos, and substr then takes all that is left.
        const std::string_view part = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const auto colon = part.find(':');
        const auto seconds =
            colon == std::string_view::npos ? std::nullopt : SecondsOfText(part.substr(0, colon));
        // A negative rate marks one that is missing or unreadable, so that a single check below
        // covers every case. Zero cannot serve as the mark, because ramping down to 0 is allowed.
        double rate = -1;
        if (seconds) {
            const auto rateText = part.substr(colon + 1);
            const auto [end, problem] = std::from_chars(
                rateText.data(), rateText.data() + rateText.size(), rate, std::chars_format::fixed);
            // Digits followed by other text, as in "50x", still set the rate to 50, so it has to
            // be put back to the mark.
            if (problem != std::errc() || end != rateText.data() + rateText.size())
                rate = -1;
        }
        if (!seconds || rate < 0 || rate > 10'000'000)
            throw UsageError("--stages \"" + text + "\": give " + StagesForm + ".");
        total += *seconds;
        stages.push_back({SecondsOf(*seconds), rate});
    }
    // A single stage may last 0 s as long as the sum is above zero. An empty text is refused here
    // as well, since the loop never ran.
    if (stages.empty() || total <= 0 || total > 86400)
        throw UsageError("--stages \"" + text +
                         "\": the stages last from a millisecond to a "
                         "day in all; give " +
                         StagesForm + ".");
    return stages;
}

// What only the direct road does is refused on the other, as zkt send
// refuses it: dropped, it would leave the user believing it was done.
void RequireDirectRoadOptions(const LoadOptions &options)
{
    if (options.road == "direct")
        return;
    RequireNoSigningOptions(options.certificate, options.noSignature);
    if (options.log)
        throw UsageError("--log applies to the direct road only; the indirect road writes no "
                         "log entries.");
}

// The servers' addresses come only from an INI file here.
ServerConfiguration LoadIniFile(const std::string &iniPath)
{
    const auto places = IniPlaces(iniPath);
    auto config = FindConfiguration(places);
    if (!config)
        throw UsageError(NoIniFileText(places) +
                         "; zkt load takes the servers' addresses from an INI file: give it "
                         "with --ini FILE.");
    return std::move(*config);
}

// Puts together what RunLoad needs and refuses options that do not fit together. The checks on the
// options come before the INI file is read, so a usage error does not depend on a configuration
// being there.
load::LoadSettings Settings(const LoadOptions &options)
{
    load::LoadSettings settings;
    settings.kind = RequireTransactionKind(options.kind);
    if (!options.stages.empty())
        settings.bounds.stages = ParseStages(options.stages);
    // Stages count as a bound because their durations add up to an end. A rate alone does not: it
    // says how fast to send, not when to stop.
    if (options.requests == 0 && options.duration == 0 && settings.bounds.stages.empty())
        throw UsageError("A load run needs a bound: give --requests M, --duration SECONDS or "
                         "--stages.");
    if (options.freshId && settings.kind != tkThreePartyPayment &&
        settings.kind != tkTwoPartyPayment)
        throw UsageError("--fresh-id is for the payments (three-party, two-party) only.");
    // The parser admits only direct and indirect, so whatever is not direct is the indirect road.
    settings.road = options.road == "direct" ? load::Road::Direct : load::Road::Indirect;
    RequireDirectRoadOptions(options);
    // The empty path selects the kind's default rows: a load run takes its changes from --set and
    // reads no input file.
    settings.inputs = InputRows(settings.kind, "", options.settings);
    const ServerConfiguration config = LoadIniFile(options.iniPath);
    settings.url =
        settings.road == load::Road::Direct ? config.MWAccessUrl() : config.KosarixServiceUrl();
    settings.clients = options.clients;
    // Bounds that were not given are left untouched, so the load run can tell them from a bound of
    // zero.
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
    // A three-party payment waits for a person, so it gets no default time-out; the other kinds
    // get 120 s unless --timeout says otherwise.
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
    // This also ends the restart: the new process finds the variable set below and returns here.
    // Without the check it would start itself again without end.
    if (std::getenv("GLIBC_TUNABLES"))
        return;
    std::string line;
    {
        // Linux gives the arguments here with a zero byte after each. The inner block closes the
        // file before the program is replaced.
        std::ifstream file("/proc/self/cmdline", std::ios::binary);
        line.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // The loop below needs the closing zero byte. Without it find would return npos, and adding 1
    // would wrap to 0 and begin again at the first argument.
    if (line.empty() || line.back() != '\0')
        return;
    std::vector<char *> arguments;
    // For "zkt", "load" the line is 9 bytes long: the starts are 0 and 4, and the next one, 9,
    // ends the loop. An empty argument keeps its place as an empty string.
    for (std::size_t start = 0; start < line.size(); start = line.find('\0', start) + 1)
        arguments.push_back(line.data() + start);
    // execv wants a null pointer at the end. The pointers lead into line, which must not change
    // from here on. A successful execv does not return, so the variable is removed again only
    // after a failed one.
    arguments.push_back(nullptr);
    ::setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=64", 1);
    ::execv("/proc/self/exe", arguments.data());
    ::unsetenv("GLIBC_TUNABLES");
}

std::vector<load::Threshold> Thresholds(const std::vector<std::string> &texts)
{
    std::vector<load::Threshold> thresholds;
    for (const auto &text : texts) {
        try {
            thresholds.push_back(load::ParseThreshold(text));
        } catch (const Error &error) {
            // A threshold that cannot be parsed is a mistake on the command line, so it is
            // reported as a usage error with the parser's own words.
            throw UsageError(error.what());
        }
    }
    return thresholds;
}

// With thresholds they alone judge the run (errors < 1 % lets some errors
// pass); without, every request must succeed.
int LoadExitCode(const load::LoadResult &result,
                 const std::vector<load::ThresholdVerdict> &verdicts, bool judged)
{
    // An interruption outranks the verdict, so a run stopped by Ctrl-C ends with 130 even when
    // every counted request succeeded.
    if (const auto interrupted = InterruptionExitCode())
        return *interrupted;
    if (judged ? !load::AllMet(verdicts) : result.successes != result.requests)
        return 1;
    // Reached only when the run itself passed: lost log entries never hide a failed run, which has
    // already returned 1.
    return result.lostLogEntries > 0 ? 3 : 0;
}

int RunLoadCommand(const LoadOptions &options)
{
    // Before anything is read: a file given as a pipe would be empty the second time.
    RestartWithLargerAllocationCache();
    if (options.kind.empty())
        throw UsageError("zkt load needs the KIND to send (or merge and the histogram logs to "
                         "merge); zkt load --help tells more.");
    // Parsed before the run although judged after it, so a mistyped threshold does not cost a
    // whole run.
    const std::vector<load::Threshold> thresholds = Thresholds(options.thresholds);
    load::LoadSettings settings = Settings(options);
    // Its place is tried before the run: a run of an hour should not end
    // in a file that cannot be written.
    std::optional<std::ofstream> histogram;
    if (!options.histogramPath.empty()) {
        // Opening empties an existing file. It comes after Settings, so a usage error found there
        // leaves an earlier histogram as it was.
        histogram.emplace(options.histogramPath, std::ios::binary | std::ios::trunc);
        if (!*histogram)
            throw UsageError("--histogram " + options.histogramPath +
                             ": cannot be written: " + std::strerror(errno) + ".");
    }
    // The progress line rewrites itself, which only a terminal shows as meant.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    // The carriage return goes back to the start of the line and the escape sequence clears the
    // rest of it, so a shorter line leaves nothing of a longer one. No line feed follows, hence
    // the explicit flush.
    if (terminal)
        settings.progress = [](const load::LoadProgress &progress) {
            std::fprintf(stderr, "\r%s\033[K", load::ProgressLine(progress).c_str());
            std::fflush(stderr);
        };
    // Installed only now, so Ctrl-C during the preparation still ends the program at once. It has
    // to precede the run, whose calls watch the flag that the handler sets.
    CatchInterruptions();

    const load::LoadResult result = load::RunLoad(settings);
    // Clears the last progress line, so that the report or a warning starts on an empty one.
    if (terminal)
        std::fprintf(stderr, "\r\033[K");
    if (histogram) {
        *histogram << load::HistogramLogText(settings, result) << std::flush;
        // A failed write is only a warning: the figures are in memory, so the report still comes
        // and the exit status stays that of the run.
        if (!*histogram)
            std::fprintf(stderr, "zkt: The histogram could not be written to %s.\n",
                         options.histogramPath.c_str());
    }
    const auto verdicts = load::JudgeThresholds(thresholds, result);
    // The report goes to standard output, while progress and warnings go to standard error, so the
    // JSON can be piped to another program.
    std::cout << (options.json ? load::LoadReportJson(settings, result, verdicts)
                               : load::LoadReportText(settings, result, verdicts))
              << std::flush;
    if (result.lostLogEntries > 0)
        std::fprintf(stderr, "zkt: %llu log entries could not be written, the first: %s\n",
                     static_cast<unsigned long long>(result.lostLogEntries),
                     result.logFailure.c_str());
    // The last argument tells "no thresholds given" apart from "all met", which an empty list of
    // verdicts could not.
    return LoadExitCode(result, verdicts, !thresholds.empty());
}

// zkt load merge: the runs of several machines judged as one.
int RunMerge(const MergeOptions &options)
{
    const std::vector<load::Threshold> thresholds = Thresholds(options.thresholds);
    std::vector<load::HistogramLogFile> files;
    for (const auto &path : options.files) {
        std::ifstream file(path, std::ios::binary);
        // Opening a folder for reading can succeed on Linux, so it is tested separately. When the
        // stream did open, the message says it is a folder; otherwise it gives the system's
        // reason.
        if (!file || std::filesystem::is_directory(path))
            throw UsageError("Cannot read the histogram log \"" + path +
                             "\": " + (file ? "a folder" : std::strerror(errno)) + ".");
        files.push_back({path, std::string(std::istreambuf_iterator<char>(file), {})});
    }
    const load::MergedRuns merged = load::MergeHistogramLogs(files);
    // The settings are absent when the logs do not tell what was sent. Default ones then serve the
    // report functions, and what those would wrongly claim is replaced below.
    const load::LoadSettings settings = merged.settings.value_or(load::LoadSettings{});
    const auto verdicts = load::JudgeThresholds(thresholds, merged.result);
    std::string report;
    if (options.json) {
        // The finished report is parsed again so that single fields can be changed; the ordered
        // type keeps the fields in their sequence.
        auto json = nlohmann::ordered_json::parse(
            load::LoadReportJson(settings, merged.result, verdicts, merged.runs));
        // Logs of another program say nothing of what was sent.
        if (!merged.settings)
            json["kind"] = json["road"] = json["clients"] = nullptr;
        report = json.dump(2) + "\n";
    } else {
        report = load::LoadReportText(settings, merged.result, verdicts);
        // Replaces the opening of the report, up to and including its first colon and space, as
        // that part would describe the default settings. This ties the code to the wording
        // LoadReportText begins with.
        if (!merged.settings)
            report.replace(0, report.find(": ") + 2, "runs of another program: ");
        report = std::to_string(merged.runs) + (merged.runs == 1 ? " run" : " runs") + " merged\n" +
                 report;
    }
    std::cout << report << std::flush;
    // The same rule as LoadExitCode applies, but a merge sends nothing, so there is no
    // interruption and no lost log entry to consider.
    if (thresholds.empty() ? merged.result.successes != merged.result.requests
                           : !load::AllMet(verdicts))
        return 1;
    return 0;
}

} // namespace

Command AddLoadCommand(CLI::App &app)
{
    auto options = std::make_shared<LoadOptions>();
    CLI::App *command = app.add_subcommand(
        "load", "Send one kind of transaction many times from several clients at once");
    // Shared with other commands that send one kind, so the choice of kinds and roads reads the
    // same everywhere.
    AddKindAndRoadOptions(*command, options->kind, options->road);
    // zkt load merge takes no kind: the action asks for one when it is no merge.
    command->get_option("KIND")->required(false);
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
    // The range starts at 1, which keeps 0 free to mean that the option was not given. The lower
    // limits of --duration and --rate do the same.
    command->add_option("--requests", options->requests, "Stop after M requests")
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1'000'000'000}))
        ->type_name("M");
    command->add_option("--duration", options->duration, "Stop after SECONDS")
        ->check(NumberRange(0.001, 86400))
        ->type_name("SECONDS");
    command
        ->add_option("--rate", options->rate,
                     "A fixed arrival rate of all clients together; latencies count from each "
                     "request's intended start")
        ->check(NumberRange(0.001, 10'000'000))
        ->type_name("PER_SECOND");
    command
        ->add_option("--warmup", options->warmup,
                     "Send for SECONDS first and leave those requests out of the figures")
        ->check(NumberRange(0, 3600))
        ->type_name("SECONDS");
    command->add_flag("--fresh-id", options->freshId,
                      "Payments: a new transaction id from an id-generation call before each "
                      "(not counted)");
    command->add_flag("--log", options->log,
                      "Append every direct-road start to ZAMKosarixTool.log, as zkt send does");
    command->add_flag("--json", options->json, "Print the report as one JSON object");
    command
        ->add_option("--threshold", options->thresholds,
                     "A bound the run must keep, as p99<200ms, max<2000, errors<1%, "
                     "throughput>500; repeatable; any unmet one ends zkt with 1")
        ->type_name("EXPR");
    // The excluded options are looked up by name, so --rate and --warmup have to be added before
    // this one.
    command
        ->add_option("--stages", options->stages,
                     "A fixed arrival rate ramped linearly from 0 through each stage's rate, as "
                     "10s:50,30s:200,10s:0; in place of --rate")
        ->type_name("D:R,...")
        ->excludes("--rate")
        ->excludes("--warmup");
    command
        ->add_option("--histogram", options->histogramPath,
                     "Write the latencies to FILE in HdrHistogram's log format, for zkt load "
                     "merge and HdrHistogram's own tools")
        ->type_name("FILE");
    AddSigningOptions(*command, options->certificate, options->noSignature);
    AddConnectionOptions(*command, options->connection);
    command->footer(
        "Each request is sent as zkt send sends it. The run stops after --requests or\n"
        "--duration, whichever comes first (one of them is needed), leaving out --warmup.\n"
        "The report: requests, successes, errors by class (connection, HTTP status, SOAP\n"
        "fault, message codes other than SIKER..., other), throughput and the latency\n"
        "percentiles. Without --rate every client sends its next request when the answer\n"
        "to the last one is in. With --rate or --stages, a line warns when the clients\n"
        "could not keep to the rate (more than 5 % short, or a second past the duration).\n"
        "Each --threshold gets a line after the report, met or not.\n"
        "The direct road writes no log entries unless --log is given: a log of a hundred\n"
        "thousand starts helps nobody.\n"
        "A time-out (--timeout, --connect-timeout) counts as a connection error.\n"
        "Ctrl-C stops the run: the requests under way are aborted and left out, and the\n"
        "report still comes; a second Ctrl-C ends zkt at once.\n"
        "Exit status 0 when every request succeeded (with --threshold: when every\n"
        "threshold was met), 1 when one failed (a threshold was not met), 2 for a usage\n"
        "error, 3 when the run passed but a log entry could not be written, 130 after\n"
        "Ctrl-C.");
    // The merge has options of its own: its --json and --threshold are separate from those of the
    // load command, and its action sees nothing of a run's settings.
    auto merge = std::make_shared<MergeOptions>();
    CLI::App *mergeCommand =
        command->add_subcommand("merge", "Report the runs of several --histogram logs as one run");
    mergeCommand->add_option("FILE", merge->files, "Histogram logs of zkt load --histogram")
        ->required();
    mergeCommand->add_flag("--json", merge->json, "Print the report as one JSON object");
    mergeCommand
        ->add_option("--threshold", merge->thresholds,
                     "A bound the merged run must keep, as for zkt load; repeatable")
        ->type_name("EXPR");
    mergeCommand->footer(
        "The latencies of all the logs are added up, so the percentiles are those of all the\n"
        "requests together, not averages; the requests and errors are added, and the time runs\n"
        "from the first start to the last end. A log another program wrote in HdrHistogram's\n"
        "format counts its latencies as answered requests.\n"
        "Exit status as for zkt load.");
    // The captured shared pointers keep both sets of options alive from the parse until the action
    // runs. Without the merge subcommand the call is a load run, even with no KIND, and
    // RunLoadCommand then asks for one.
    return {command, [options, merge, mergeCommand] {
                return mergeCommand->parsed() ? RunMerge(*merge) : RunLoadCommand(*options);
            }};
}

} // namespace zkt::cli
