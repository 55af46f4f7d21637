// zkt: the engine of ZAM Kosarix Tool on the command line.
#include "cli/Command.h"
#include "cli/ConnectionOptions.h"
#include "cli/Output.h"
#include "cli/Suggestions.h"
#include "core/Version.h"
#include "transaction/TransactionStart.h"

#include <libxml/parser.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

std::vector<std::string> CommandNames(const std::vector<zkt::cli::Command> &commands)
{
    std::vector<std::string> names;
    for (const auto &command : commands)
        names.push_back(command.subcommand->get_name());
    return names;
}

// CLI11 takes an unknown word for a stray argument and asks for a command;
// say instead which word was not one. "zkt help [COMMAND]" is the help.
std::vector<std::string> Arguments(const std::vector<std::string> &given,
                                   const std::vector<zkt::cli::Command> &commands)
{
    std::vector<std::string> arguments = given;
    if (arguments.empty() || arguments.front().starts_with("-"))
        return arguments;
    if (arguments.front() == "help") {
        arguments.erase(arguments.begin());
        arguments.push_back("--help");
        if (arguments.size() == 1)
            return arguments;
    }
    for (const auto &command : commands)
        if (command.subcommand->check_name(arguments.front()))
            return arguments;
    throw zkt::cli::UsageError(
        zkt::cli::UnknownCommandText(arguments.front(), CommandNames(commands)));
}

// Whether the command line asks for JSON: then a failure is a JSON object too.
bool JsonAsked(const std::vector<std::string> &arguments)
{
    for (const auto &argument : arguments) {
        if (argument == "--")
            return false;
        if (argument == "--json")
            return true;
    }
    return false;
}

// A failure as zkt says it: on stderr, and with --json as an object on stdout.
int Fail(const std::vector<std::string> &arguments, std::string_view kind, const char *message,
         int exitCode)
{
    std::fprintf(stderr, "zkt: %s\n", message);
    if (JsonAsked(arguments))
        zkt::cli::PrintJsonError(kind, message, exitCode);
    return exitCode;
}

} // namespace

int main(int argc, char **argv)
{
    // The name maps are built when a command first needs them: a ping never does.
    xmlInitParser();

    CLI::App app{"zkt - ZAM Kosarix Tool on the command line: builds and signs the workflow\n"
                 "start documents of the card-payment service and talks to its two SOAP servers.\n"
                 "Exit status: 0 on success, 1 when the work failed, 2 for a usage error, 3 when\n"
                 "a transaction started but its log entry could not be written, 130 after Ctrl-C.",
                 "zkt"};
    app.require_subcommand(1);
    app.set_version_flag("--version", zkt::VersionLine("zkt"));
    app.footer(
        "The server addresses come from ZAMKosarixTool.ini, the first one found beside zkt,\n"
        "in $XDG_CONFIG_HOME/zam-kosarix-tool (~/.config/zam-kosarix-tool when unset) or\n"
        "in /etc/zam-kosarix-tool, unless --ini names another file.\n"
        "zkt help COMMAND, or zkt COMMAND --help, tells more of a command.");

    // One command a line, so that adding one changes one line.
    // clang-format off
    using Adder = zkt::cli::Command (*)(CLI::App &);
    const std::pair<const char *, Adder> adders[] = {
        {"start-document", zkt::cli::AddStartDocumentCommand},
        {"send", zkt::cli::AddSendCommand},
        {"ping", zkt::cli::AddPingCommand},
        {"certificates", zkt::cli::AddCertificatesCommand},
        {"run", zkt::cli::AddRunCommand},
        {"load", zkt::cli::AddLoadCommand},
        {"history", zkt::cli::AddHistoryCommand},
        {"profiles", zkt::cli::AddProfilesCommand},
    };
    // clang-format on

    // A command named first is the only one set up: the others' options cost
    // a ping a twentieth of its start. Anything else (help, an unknown word)
    // gets them all.
    std::vector<zkt::cli::Command> commands;
    for (const auto &[name, add] : adders)
        if (argc > 1 && argv[1] == std::string_view(name))
            commands.push_back(add(app));
    if (commands.empty())
        for (const auto &[name, add] : adders)
            commands.push_back(add(app));

    const std::vector<std::string> given(argv + 1, argv + argc);
    try {
        std::vector<std::string> arguments = Arguments(given, commands);
        zkt::cli::RequireKnownOptions(app, arguments);
        // CLI11 takes the arguments from the back.
        std::reverse(arguments.begin(), arguments.end());
        app.parse(arguments);
    } catch (const CLI::ParseError &error) {
        const int code = app.exit(error);
        if (code != 0 && JsonAsked(given))
            zkt::cli::PrintJsonError(zkt::cli::UsageErrorKind, error.what(), 2);
        return code == 0 ? 0 : 2;
    } catch (const zkt::cli::UsageError &error) {
        return Fail(given, zkt::cli::UsageErrorKind, error.what(), 2);
    }

    try {
        for (const auto &command : commands)
            if (command.subcommand->parsed())
                return command.action();
    } catch (const zkt::cli::UsageError &error) {
        return Fail(given, zkt::cli::UsageErrorKind, error.what(), 2);
    } catch (const std::exception &error) {
        if (const auto interrupted = zkt::cli::InterruptionExitCode())
            return Fail(given, zkt::cli::InterruptedKind, error.what(), *interrupted);
        return Fail(given, zkt::cli::FailureKind(zkt::FailureClassOf(error)), error.what(), 1);
    }
    return 2;
}
