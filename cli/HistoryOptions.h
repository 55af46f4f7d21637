#pragma once

#include "history/HistoryRecorder.h"

#include <CLI/CLI.hpp>

#include <string>

namespace zkt::cli {

// Where a command that sends writes its exchanges: --history FILE, else
// ZKT_HISTORY, else the user's state folder; --no-history keeps nothing.
struct HistoryOptions {
    std::string path;
    bool off = false;
};

void AddHistoryOptions(CLI::App &command, HistoryOptions &options);

// The recorder of a command: the keep limit from the INI file zkt reads
// (iniPath or the first of its places); a history that cannot be written is
// said once on stderr.
history::HistoryRecorder HistoryRecorderFor(const HistoryOptions &options,
                                            const std::string &iniPath);

} // namespace zkt::cli
