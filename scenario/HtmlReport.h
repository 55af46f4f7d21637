#pragma once

#include "scenario/ScenarioRunner.h"

#include <string>
#include <vector>

namespace zkt::scenario {

// The run as one self-contained HTML page (no script, no outside assets), to
// read or to attach to a certification request: per step its inputs, the
// answer rows, the message codes, what was not met and the raw documents,
// indented. Every value is HTML-escaped.
std::string HtmlReport(const std::vector<ScenarioResult> &results);

} // namespace zkt::scenario
