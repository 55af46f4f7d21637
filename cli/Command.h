#pragma once

#include "core/Error.h"

#include <CLI/CLI.hpp>

#include <functional>

namespace zkt::cli {

// A mistake on the command line itself; zkt exits with 2 for it, as for the
// errors CLI11 finds.
class UsageError : public Error {
  public:
    using Error::Error;
};

// A subcommand and what it does once its options are parsed; the action
// returns the exit code.
struct Command {
    CLI::App *subcommand;
    std::function<int()> action;
};

Command AddStartDocumentCommand(CLI::App &app);
Command AddPingCommand(CLI::App &app);
Command AddSendCommand(CLI::App &app);
Command AddCertificatesCommand(CLI::App &app);
Command AddRunCommand(CLI::App &app);
Command AddLoadCommand(CLI::App &app);
Command AddHistoryCommand(CLI::App &app);
Command AddProfilesCommand(CLI::App &app);

} // namespace zkt::cli
