#pragma once

#include <CLI/CLI.hpp>

namespace zkt::cli {

// A number from low to high, both included. Out of range, it names the range
// in plain numbers ("give a number from 0 to 86400"): CLI11's own checks
// print an unbounded side as a bound of some 300 digits.
CLI::Validator NumberRange(double low, double high);

} // namespace zkt::cli
