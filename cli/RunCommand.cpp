#include "cli/CertificateDatabaseAccess.h"
#include "cli/Command.h"
#include "cli/CommandInputs.h"
#include "cli/ServerAddresses.h"
#include "scenario/HtmlReport.h"
#include "scenario/JUnitReport.h"
#include "scenario/JsonReport.h"
#include "scenario/ReportText.h"
#include "scenario/ScenarioRunner.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

namespace zkt::cli {

namespace {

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
};

scenario::Variables Overrides(const std::vector<std::string> &settings)
{
    scenario::Variables variables;
    for (const auto &setting : settings) {
        const auto separator = setting.find('=');
        if (separator == std::string::npos || separator == 0)
            throw UsageError("--var needs NAME=VALUE, got \"" + setting + "\".");
        variables[setting.substr(0, separator)] = setting.substr(separator + 1);
    }
    return variables;
}

// A report is written after the run: a folder that is not there should stop
// the run before it starts, not after.
void RequireReportFolder(const std::string &option, const std::string &path)
{
    if (path.empty())
        return;
    const auto folder = std::filesystem::path(path).parent_path();
    if (!folder.empty() && !std::filesystem::is_directory(folder))
        throw UsageError(option + " " + path + ": there is no folder \"" + folder.string() + "\".");
}

// Every direct step signs: a protected database asks on the first and the
// answer serves the rest of the run.
PasswordCallback PasswordAskedOnce()
{
    auto answer = std::make_shared<std::optional<std::optional<std::string>>>();
    return [answer](std::string_view tokenName) {
        if (!*answer)
            *answer = DatabasePassword(tokenName);
        return **answer;
    };
}

int RunScenarios(const RunOptions &options)
{
    const scenario::Variables overrides = Overrides(options.variables);
    RequireReportFolder("--junit", options.junitPath);
    RequireReportFolder("--html", options.htmlPath);
    const auto iniPlaces = IniPlaces(options.iniPath);
    const auto config = FindConfigFile(iniPlaces);
    if (!config)
        throw UsageError(NoIniFileText(iniPlaces) + "; give the file with --ini.");

    // Every file is read before anything is sent, so that a mistake in the
    // last one costs no payments.
    std::vector<scenario::Scenario> scenarios;
    bool unreadable = false;
    for (const auto &file : options.files) {
        try {
            scenarios.push_back(scenario::LoadScenario(file, overrides));
        } catch (const scenario::ScenarioError &error) {
            std::cerr << "zkt: " << error.what() << "\n";
            unreadable = true;
        }
    }
    if (unreadable)
        return 2;

    scenario::RunSettings settings;
    if (!options.road.empty())
        settings.road = scenario::ParseRoad(options.road);
    settings.mwAccessUrl = MWAccessUrl(*config);
    settings.kosarixUrl = KosarixServiceUrl(*config);
    settings.paymentPageUrl = config->FWebCustomerUrl;
    settings.sign = !options.noSignature;
    settings.certificate = options.certificate;
    settings.password = PasswordAskedOnce();
    settings.failFast = options.failFast;

    // Standard output carries the JSON object alone when it is asked for.
    std::ostream &lines = options.json ? std::cerr : std::cout;
    scenario::ScenarioRunner runner(settings, lines);
    const auto results = runner.RunAll(scenarios);
    lines << scenario::SummaryLine(results) << std::endl;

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
    return scenario::Totals(results).failed == 0 ? 0 : 1;
}

} // namespace

Command AddRunCommand(CLI::App &app)
{
    auto options = std::make_shared<RunOptions>();
    CLI::App *command = app.add_subcommand(
        "run", "Run scenario files: transactions in a row, their answers checked");
    command->add_option("FILE", options->files, "Scenario files (YAML)")->required();
    command->add_option("--ini", options->iniPath, IniOptionHelp);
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
    command->footer(
        "Each step is a transaction sent as zkt send sends it: the direct road signs and writes\n"
        "ZAMKosarixTool.log in the working folder. One line per step: a check mark or a cross,\n"
        "the scenario and the step, the time and the message codes, then what was expected and\n"
        "what came. A failed step skips the rest of its scenario.\n"
        "Exit status 0 when every step passed, 1 when one failed, 2 for a usage or file error.");
    return {command, [options] { return RunScenarios(*options); }};
}

} // namespace zkt::cli
