// zkt: the engine of ZAM Kosarix Tool on the command line.
#include "cli/Command.h"
#include "core/uTransformator.h"

#include <libxml/parser.h>

#include <cstdio>
#include <exception>
#include <vector>

int main(int argc, char **argv)
{
    xmlInitParser();
    zkt::BuildNameMaps();

    CLI::App app{"zkt - ZAM Kosarix Tool on the command line: builds and signs the workflow\n"
                 "start documents of the card-payment service and talks to its two SOAP servers.\n"
                 "Exit status: 0 on success, 1 when the work failed, 2 for a usage error.",
                 "zkt"};
    app.require_subcommand(1);

    // One command a line, so that adding one changes one line.
    // clang-format off
    const std::vector<zkt::cli::Command> commands = {
        zkt::cli::AddStartDocumentCommand(app),
        zkt::cli::AddSendCommand(app),
        zkt::cli::AddPingCommand(app),
        zkt::cli::AddCertificatesCommand(app),
        zkt::cli::AddRunCommand(app),
        zkt::cli::AddLoadCommand(app),
    };
    // clang-format on

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : 2;
    }

    try {
        for (const auto &command : commands)
            if (command.subcommand->parsed())
                return command.action();
    } catch (const zkt::cli::UsageError &error) {
        std::fprintf(stderr, "zkt: %s\n", error.what());
        return 2;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "zkt: %s\n", error.what());
        return 1;
    }
    return 2;
}
