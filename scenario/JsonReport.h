#pragma once

#include "scenario/ScenarioRunner.h"

#include <string>
#include <vector>

namespace zkt::scenario {

// The run as one JSON object, with what the HTML report shows.
std::string JsonReport(const std::vector<ScenarioResult> &results);

} // namespace zkt::scenario
