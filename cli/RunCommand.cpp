/*
 * Runs scenario files from the command line: checks the options, reads the scenarios, hands them
 * to the runner and turns the results into reports and an exit status. Whatever can be checked
 * beforehand, such as report paths, the INI file, the scenarios and the server addresses, is
 * checked before the first step is sent. RunScenarios leads through this order, and the helpers
 * above it do one stage each. The roads found in the scenarios decide which addresses are needed
 * and whether a missing signature is worth a message.
 */
#include "cli/CertificateDatabaseAccess.h"
#include "cli/Command.h"
#include "cli/CommandInputs.h"
#include "cli/ConnectionOptions.h"
#include "cli/HistoryOptions.h"
#include "cli/Output.h"
#include "cli/ProfileOption.h"
#include "cli/ServerAddresses.h"
#include "scenario/DataRows.h"
#include "scenario/HtmlReport.h"
#include "scenario/JUnitReport.h"
#include "scenario/JsonReport.h"
#include "scenario/ReportText.h"
#include "scenario/ScenarioRunner.h"
#include "signature/uDigitalSignature.h"
#include "transaction/StartDocument.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

namespace zkt::cli {

namespace {

// The mistakes of the scenario files, said already one a line.
class FileMistakes {
  public:
    // Has no base class, so handlers for Error or std::exception pass it by; RunScenarios catches
    // it by its own type.
    explicit FileMistakes(std::vector<std::string> lines) : FLines(std::move(lines)) {}
    // Joins the lines with line breaks between them and none at the end, as one message for the
    // JSON error.
    std::string Text() const
    {
        std::string text;
        for (const auto &line : FLines)
            text += (text.empty() ? "" : "\n") + line;
        return text;
    }

  private:
    std::vector<std::string> FLines;
};

// Filled by CLI11 during the parse. An empty string or list means that the option was not given,
// and the code below tests for that.
struct RunOptions {
    std::vector<std::string> files;
    std::string iniPath;
    std::string road;
    std::vector<std::string> variables;
    std::string certificate;
    bool noSignature = false;
    std::string junitPath;
    std::string htmlPath;
    bool json = false;
    bool failFast = false;
    std::string logPath = TransactionLogFileName;
    std::vector<std::string> tags;
    std::string dataPath;
    ConnectionOptions connection;
    HistoryOptions history;
};

scenario::Variables Overrides(const std::vector<std::string> &settings)
{
    scenario::Variables variables;
    for (const auto &setting : settings) {
        // The first "=" divides, so "Q=a=b" sets Q to "a=b" and "Q=" sets it to an empty text,
        // while "=a" is refused for want of a name. When a name is given twice, the last value
        // stays.
        const auto separator = setting.find('=');
        if (separator == std::string::npos || separator == 0)
            throw UsageError("--var needs NAME=VALUE, got \"" + setting + "\".");
        variables[setting.substr(0, separator)] = setting.substr(separator + 1);
    }
    return variables;
}

// A report is written after the run: a place it cannot be written to should
// stop the run before it starts, not lose the report after every step was sent.
void RequireReportPath(const std::string &option, const std::string &path)
{
    if (path.empty())
        return;
    if (std::filesystem::is_directory(path))
        throw UsageError(option + " " + path + ": is a folder; give the report's file name.");
    // A bare file name such as "report.xml" has an empty parent path; it means the working folder
    // and needs no check that the folder exists.
    const auto folder = std::filesystem::path(path).parent_path();
    if (!folder.empty() && !std::filesystem::is_directory(folder))
        throw UsageError(option + " " + path + ": there is no folder \"" + folder.string() + "\".");
    const bool exists = std::filesystem::exists(path);
    // An existing file must itself be writable, as it will be overwritten; for a new one it is the
    // folder that must allow writing. "out/r.xml" tests "out" while the file is missing, and
    // "r.xml" tests ".".
    const std::string place = exists ? path : folder.empty() ? "." : folder.string();
    if (::access(place.c_str(), W_OK) != 0)
        throw UsageError(option + " " + path + ": cannot be written: " + std::strerror(errno) +
                         ".");
}

// Each line of a scenario file's mistakes as its own message.
void SayMistakes(const std::string &mistakes, std::vector<std::string> &said)
{
    std::istringstream lines(mistakes);
    // With --data a file is read again for every row and would repeat its mistakes, so a line said
    // before is dropped. The list of lines said also tells the caller whether there were any
    // mistakes.
    for (std::string line; std::getline(lines, line);)
        if (std::find(said.begin(), said.end(), line) == said.end()) {
            std::cerr << "zkt: " << line << "\n";
            said.push_back(line);
        }
}

bool Tagged(const scenario::Scenario &scenario, const std::vector<std::string> &tags)
{
    // Without --tag every scenario runs; otherwise one tag in common is enough.
    if (tags.empty())
        return true;
    for (const auto &tag : scenario.tags)
        if (std::find(tags.begin(), tags.end(), tag) != tags.end())
            return true;
    return false;
}

// Every file once, or once for every row of --data; every file is read
// before anything is sent, so that a mistake in the last one costs no
// payments. The mistakes of all of them are said, then the run stops.
std::vector<scenario::Scenario> ReadScenarios(const RunOptions &options,
                                              const scenario::Variables &overrides)
{
    // A single empty row makes the loop below read each file once when there is no --data. The row
    // also stays when the data file cannot be loaded, so that the scenario files are still read
    // and their mistakes said in the same run.
    std::vector<scenario::Variables> rows = {{}};
    std::vector<std::string> mistakes;
    if (!options.dataPath.empty()) {
        try {
            rows = scenario::LoadDataRows(options.dataPath);
        } catch (const scenario::ScenarioError &error) {
            SayMistakes(error.what(), mistakes);
        }
    }
    std::vector<scenario::Scenario> scenarios;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        // The command line's --var has the last word, over the data too.
        scenario::Variables values = rows[row];
        for (const auto &[name, value] : overrides)
            values[name] = value;
        for (const auto &file : options.files) {
            try {
                scenario::Scenario scenario = scenario::LoadScenario(file, values);
                // Rows count from 1 and leave out the line of names: the first line of values
                // gives "[data row 1]". The suffix tells the runs of one scenario apart in the
                // reports.
                if (!options.dataPath.empty())
                    scenario.name += " [data row " + std::to_string(row + 1) + "]";
                // The tags are known after loading, so a mistake in a file stops the run even when
                // its tags would have left it out.
                if (Tagged(scenario, options.tags))
                    scenarios.push_back(std::move(scenario));
            } catch (const scenario::ScenarioError &error) {
                SayMistakes(error.what(), mistakes);
            }
        }
    }
    // Comes before the test for an empty list, so that files which could not be read are not
    // reported as a tag that matches nothing.
    if (!mistakes.empty())
        throw FileMistakes(mistakes);
    if (scenarios.empty())
        throw UsageError("No scenario carries the tag " + options.tags.front() +
                         (options.tags.size() > 1 ? " or the others given" : "") + ".");
    return scenarios;
}

// Every direct step signs: a protected database asks on the first and the
// answer serves the rest of the run.
PasswordCallback PasswordAskedOnce()
{
    // The outer optional says whether the question was asked, the inner one holds its result,
    // which may be no password. Without the two levels, an answer of no password would be asked
    // for again at every step. The shared pointer lets copies of the callback use one answer.
    auto answer = std::make_shared<std::optional<std::optional<std::string>>>();
    return [answer](std::string_view tokenName) {
        if (!*answer)
            *answer = DatabasePassword(tokenName);
        return **answer;
    };
}

// The roads the steps take, each once.
std::vector<scenario::Road> RoadsTaken(const std::vector<scenario::Scenario> &scenarios,
                                       std::optional<scenario::Road> commandRoad)
{
    std::vector<scenario::Road> roads;
    for (const auto &scenario : scenarios)
        for (const auto &step : scenario.steps) {
            // The nearest setting wins: the step's road, then the scenario's, then --road, then
            // direct. With --road direct, a scenario marked indirect still goes indirect, except
            // for steps that name direct themselves.
            const auto road = step.road.value_or(
                scenario.road.value_or(commandRoad.value_or(scenario::Road::Direct)));
            if (std::find(roads.begin(), roads.end(), road) == roads.end())
                roads.push_back(road);
        }
    return roads;
}

// The addresses of the servers the steps call; one the INI file lacks stops
// the run before anything is sent.
void SetAddresses(scenario::RunSettings &settings, const ServerConfiguration &config,
                  const std::vector<scenario::Road> &roads)
{
    try {
        // An address is asked for when a step takes its road, so a run of direct steps does not
        // need the merchant server's address in the INI file.
        for (const auto road : roads)
            if (road == scenario::Road::Direct)
                settings.mwAccessUrl = config.MWAccessUrl();
            else
                settings.kosarixUrl = config.KosarixServiceUrl();
    } catch (const Error &error) {
        // Passed on as a usage error, since it is the configuration that has to change and no step
        // has been sent.
        throw UsageError(error.what());
    }
    settings.paymentPageUrl = config.values.FWebCustomerUrl;
}

// Said once for the run: every direct step would go unsigned for one reason.
void SayWhyUnsigned(const RunOptions &options, const std::vector<scenario::Road> &roads)
{
    // Nothing needs saying when signing was turned off, when a certificate was named, or when no
    // step takes the direct road.
    if (options.noSignature || !options.certificate.empty() ||
        std::find(roads.begin(), roads.end(), scenario::Road::Direct) == roads.end())
        return;
    // Asks for the choice with no certificate named, as the options give none here; an empty name
    // in the result means that none was found to sign with.
    if (const SigningCertificateChoice choice = ChooseSigningCertificate({}); choice.name.empty())
        SayUnsigned(choice.unsignedReason);
}

// A step that started but left no log entry is said after the run; the run
// then ends with 3 rather than 0.
bool SayLostLogEntries(const std::vector<scenario::ScenarioResult> &results)
{
    bool lost = false;
    // Goes through all the results rather than stopping at the first loss, so that every lost
    // entry is named.
    for (const auto &scenario : results)
        for (const auto &step : scenario.steps)
            if (step.outcome.logFailure) {
                std::cerr << "zkt: The log entry of " << scenario.name << " › " << step.Title()
                          << " could not be written: " << *step.outcome.logFailure << "\n";
                lost = true;
            }
    return lost;
}

// The first condition that applies decides the exit status: 2 for file mistakes or a report that
// cannot be written, then the interruption's own code, 1 for a failed step, 3 for a lost log
// entry, else 0. Usage errors leave as exceptions.
int RunScenarios(const RunOptions &options)
{
    const scenario::Variables overrides = Overrides(options.variables);
    RequireReportPath("--junit", options.junitPath);
    RequireReportPath("--html", options.htmlPath);
    const auto iniPlaces = IniPlaces(options.iniPath);
    const auto config = FindConfiguration(iniPlaces);
    if (!config)
        throw UsageError(NoIniFileText(iniPlaces) + "; give the file with --ini.");

    std::vector<scenario::Scenario> scenarios;
    // The mistakes are already on stderr by the time this is caught, so what remains is the JSON
    // object and the status.
    try {
        scenarios = ReadScenarios(options, overrides);
    } catch (const FileMistakes &mistakes) {
        if (options.json)
            PrintJsonError(UsageErrorKind, mistakes.Text(), 2);
        return 2;
    }

    scenario::RunSettings settings;
    // Left unset without --road, which lets RoadsTaken fall back to direct. The option's check has
    // already limited the text to the two known roads.
    if (!options.road.empty())
        settings.road = scenario::ParseRoad(options.road);
    // Needs the scenarios, since steps can name their own roads, and has to come before the
    // addresses and the unsigned message, which both depend on it.
    const auto roads = RoadsTaken(scenarios, settings.road);
    SetAddresses(settings, *config, roads);
    SayWhyUnsigned(options, roads);
    settings.logPath = options.logPath;
    settings.transport = CallSettings(options.connection);
    settings.threePartyTransport = CallSettings(options.connection, true);
    settings.sign = !options.noSignature;
    settings.certificate = options.certificate;
    settings.password = PasswordAskedOnce();
    settings.failFast = options.failFast;
    // Shared so that copies of the callback below write through one recorder, which lives as long
    // as the settings hold the callback.
    auto recorder = std::make_shared<history::HistoryRecorder>(
        HistoryRecorderFor(options.history, options.iniPath));
    // Records a step as soon as it is done, so the steps before an interruption are in the history
    // too. The time is cut to whole milliseconds: 1.2348 seconds becomes 1234.
    settings.stepDone = [recorder](const scenario::StepResult &step) {
        recorder->Record(history::EntryFromSend(
            history::SourceRun, step.kind, step.road == scenario::Road::Direct, step.inputs,
            step.outcome, std::chrono::milliseconds(static_cast<long long>(step.seconds * 1000)),
            InterruptionExitCode().has_value()));
    };

    // Standard output carries the JSON object alone when it is asked for.
    std::ostream &lines = options.json ? std::cerr : std::cout;
    scenario::ScenarioRunner runner(settings, lines);
    CatchInterruptions();
    const auto results = runner.RunAll(scenarios);
    lines << scenario::SummaryLine(results) << std::endl;

    // The reports are written before the interruption is looked at, so a run stopped with Ctrl-C
    // still leaves reports of what it did.
    try {
        if (!options.junitPath.empty())
            scenario::WriteReportFile(options.junitPath, scenario::JUnitReport(results));
        if (!options.htmlPath.empty())
            scenario::WriteReportFile(options.htmlPath, scenario::HtmlReport(results));
    } catch (const Error &error) {
        std::cerr << "zkt: " << error.what() << "\n";
        return 2;
    }
    if (options.json)
        std::cout << scenario::JsonReport(results) << std::flush;
    // Called ahead of the returns below, so lost entries are said even when an interruption or a
    // failed step decides the status.
    const bool lostLogEntries = SayLostLogEntries(results);
    // Tested before the failures, so an interrupted run ends with the interruption's code even if
    // steps failed as well.
    if (const auto interrupted = InterruptionExitCode()) {
        std::cerr << "zkt: Interrupted; the bank may have registered the interrupted step's "
                     "transaction all the same.\n";
        return *interrupted;
    }
    if (scenario::Totals(results).failed > 0)
        return 1;
    return lostLogEntries ? 3 : 0;
}

} // namespace

Command AddRunCommand(CLI::App &app)
{
    // Shared with the returned callback, because CLI11 writes into the fields during the parse,
    // long after this function has ended.
    auto options = std::make_shared<RunOptions>();
    CLI::App *command = app.add_subcommand(
        "run", "Run scenario files: transactions in a row, their answers checked");
    command->add_option("FILE", options->files, "Scenario files (YAML)")->required();
    command->add_option("--ini", options->iniPath, IniOptionHelp);
    AddProfileOption(*command, options->iniPath);
    command
        ->add_option("--road", options->road,
                     "The road of scenarios that name none: direct (default) or indirect")
        ->check(CLI::IsMember({"direct", "indirect"}));
    command
        ->add_option("--var", options->variables,
                     "Set the variable NAME, over the scenario's vars; repeatable")
        ->type_name("NAME=VALUE");
    AddSigningOptions(*command, options->certificate, options->noSignature);
    command->add_option("--junit", options->junitPath, "Write a JUnit XML report to FILE")
        ->type_name("FILE");
    command->add_option("--html", options->htmlPath, "Write a self-contained HTML report to FILE")
        ->type_name("FILE");
    command->add_flag("--json", options->json,
                      "Print the run as one JSON object; the step lines go to stderr");
    command->add_flag("--fail-fast", options->failFast,
                      "After a failed scenario, skip the scenarios after it");
    command
        ->add_option("--tag", options->tags,
                     "Run only the scenarios whose tags hold TAG; repeatable (any of them)")
        ->type_name("TAG");
    command
        ->add_option("--data", options->dataPath,
                     "Run every scenario once for each row of a CSV FILE, its first line naming "
                     "the variables the columns set")
        ->type_name("FILE.csv");
    command
        ->add_option("--log", options->logPath,
                     "Append the direct steps' log entries to FILE (default: ZAMKosarixTool.log "
                     "in the working folder)")
        ->type_name("FILE");
    AddConnectionOptions(*command, options->connection);
    AddHistoryOptions(*command, options->history);
    command->footer(
        "Each step is a transaction sent as zkt send sends it: the direct road signs and writes\n"
        "the log. One line per step: a check mark or a cross, the scenario and the step, the\n"
        "time and the message codes, then what was expected and what came. A failed step skips\n"
        "the rest of its scenario; Ctrl-C aborts the step in progress and skips the rest.\n"
        "Every mistake of every scenario file is said, each with its file:line:column, before\n"
        "anything is sent. A step's retry tries it again while it fails.\n"
        "Exit status 0 when every step passed, 1 when one failed, 2 for a usage or file error,\n"
        "3 when every step passed but a log entry could not be written, 130 after Ctrl-C.");
    return {command, [options] { return RunScenarios(*options); }};
}

} // namespace zkt::cli
