#pragma once

#include "scenario/ScenarioRunner.h"

#include <string>
#include <vector>

namespace zkt::scenario {

// The run as JUnit XML, the form CI servers read: a testsuite per scenario, a
// testcase per step with its time, its unmet expectations as the failure and
// the raw documents of its exchange as system-out.
std::string JUnitReport(const std::vector<ScenarioResult> &results);

// The raw documents of a step, each under a "--- title ---" line as zkt send
// --raw prints them; the SOAP texts indented, the card data masked.
std::string RawExchangeText(const StepResult &step);

} // namespace zkt::scenario
