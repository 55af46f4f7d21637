#pragma once

#include "scenario/Scenario.h"

#include <string>
#include <vector>

namespace zkt::scenario {

// The rows of a CSV file for zkt run --data: the first line names the
// variables, each further line is one iteration's values. Commas separate,
// a value in double quotes may hold commas, line breaks and "" for a quote.
// A header name that is no variable name, a row with another number of
// values, or no row at all throws ScenarioError with the file and the line.
std::vector<Variables> ParseDataRows(const std::string &csv, const std::string &file);
std::vector<Variables> LoadDataRows(const std::string &path);

} // namespace zkt::scenario
