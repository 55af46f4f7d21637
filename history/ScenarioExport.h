#pragma once

#include "history/HistoryStore.h"

#include <string>
#include <vector>

namespace zkt::history {

// The card the sandbox approves and its CVC: the defaults of the variables
// that stand for masked card fields in an exported scenario.
inline constexpr const char *ExportTestCard = "4111111111111111";
inline constexpr const char *ExportTestCvc = "123";
inline constexpr const char *ExportTestExpiry = "1230";

// A zkt run scenario (YAML) of the exchanges in the order given: each step
// their kind, road and the input rows that differ from the kind's defaults; a
// tranz.azon an earlier step's answer gave is captured there and used as
// ${id} (${id2}, …) by the later steps; the expectations are the message codes
// that came back (a failed call expects a failure again, a cancelled one
// nothing); masked card fields become ${card} and ${cvc}, defaulting to the
// sandbox's test card, and a three-party step pays with it on the payment page.
// name: the scenario's name; empty gives one naming the entries.
std::string ScenarioYaml(const std::vector<HistoryEntry> &entries, const std::string &name = {});

} // namespace zkt::history
