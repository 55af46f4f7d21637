#pragma once

#include "services/THTTPReqResp.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace zkt::cli {

// How zkt waits for a server and whom it trusts: --timeout, --connect-timeout
// and --cacert of every command that calls one.
struct ConnectionOptions {
    double timeout = -1;        // seconds of the whole exchange; 0: no limit; below 0: not given
    double connectTimeout = 30; // seconds
    std::string caFile;
};

void AddConnectionOptions(CLI::App &command, ConnectionOptions &options);

// The settings of a call: the whole exchange is limited to 120 s unless
// --timeout says otherwise, and not at all when the call waits for a person
// (a three-party payment waits for the buyer on the payment page). TCP
// keepalive is on, and Ctrl-C aborts the call (see CatchInterruptions).
TransportSettings CallSettings(const ConnectionOptions &options, bool waitsForAPerson = false);

// From now on Ctrl-C and SIGTERM abort the calls in progress and the ones to
// come, instead of ending zkt at once, so that what was started can be logged
// and reported; a second one ends zkt as usual.
void CatchInterruptions();
// 128 + the signal once one came.
std::optional<int> InterruptionExitCode();

} // namespace zkt::cli
