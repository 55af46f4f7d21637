#pragma once

#include "core/Error.h"
#include "core/uTransformator.h"
#include "scenario/PaymentPageBuyer.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zkt::scenario {

enum class Road { Direct, Indirect };
std::string_view RoadName(Road road);
std::optional<Road> ParseRoad(std::string_view text);

// A scenario file that cannot be run. The message starts with "FILE:LINE:COLUMN: "
// when the fault has a place in the file.
class ScenarioError : public Error {
  public:
    using Error::Error;
};

// Variables by name. Values of a scenario hold ${name} placeholders that are
// replaced when their step runs.
using Variables = std::map<std::string, std::string>;

// The text with every ${name} replaced by the variable's value; a name
// without a value throws ScenarioError.
std::string Substitute(std::string_view text, const Variables &variables);

// An expected text: equal to the actual one, or, written between slashes, a
// regular expression (ECMAScript) found somewhere in it.
struct TextMatch {
    std::string text; // as written, placeholders included
    bool Regex() const { return text.size() >= 2 && text.front() == '/' && text.back() == '/'; }
    std::string Pattern() const { return text.substr(1, text.size() - 2); }
};

// "N", "=N", ">=N", "<=N", ">N" or "<N": how many records a query answer holds.
struct RecordCountCheck {
    std::string comparison; // "=", ">=", "<=", ">" or "<"
    std::size_t count = 0;
    bool Holds(std::size_t actual) const;
    std::string Text() const { return comparison + std::to_string(count); }
};

struct Expectation {
    std::vector<std::string> messages;   // each among the answer's codes
    std::vector<std::string> noMessages; // none among them
    std::vector<std::pair<std::string, TextMatch>> fields;
    std::optional<RecordCountCheck> records;
    int record = 1;                   // the record of a query answer the fields and captures read
    std::optional<TextMatch> failure; // the call itself must fail with such a message
    std::optional<int> maxMs;         // the step may take this long at most
    // XPath 1.0 expressions on the answer document (the workflow answer on
    // the direct road, the SOAP response on the indirect one) and the string
    // value each must have.
    std::vector<std::pair<std::string, TextMatch>> xpaths;
};

// A step tried again while it fails, for states that settle later.
struct RetryPolicy {
    int times = 0;   // further tries after the first
    int delayMs = 0; // before each of them
};

struct ScenarioStep {
    std::string name; // as written, else the kind's name
    int line = 0;
    TTransactionKind kind = tkTransactionIdGeneration;
    std::optional<Road> road;
    std::vector<std::pair<std::string, std::string>> settings; // input row, value
    std::vector<std::pair<std::string, std::string>> captures; // variable, answer row
    std::optional<PaymentPageEntry> pay;
    Expectation expect;
    RetryPolicy retry;
};

struct Scenario {
    std::string file;
    std::string name; // as written, else the file's name without folder and extension
    std::optional<Road> road;
    Variables variables; // the file's vars with the command line's overrides
    std::vector<std::string> tags;
    std::vector<ScenarioStep> steps;
};

// Reads a scenario from YAML text. Unknown keys, kinds, roads and row names,
// placeholders of variables not defined by then and malformed YAML throw
// ScenarioError naming the line and column (and the choices), every mistake
// of the file one a line. overrides replace or add variables.
Scenario ParseScenario(const std::string &yaml, const std::string &file,
                       const Variables &overrides = {});

// The same from a file; a file that cannot be read throws ScenarioError.
Scenario LoadScenario(const std::string &path, const Variables &overrides = {});

// The whole of a file zkt run reads; a folder or a file that cannot be read
// throws ScenarioError naming it as what ("scenario file", "data file").
std::string ReadRunFile(const std::string &path, const std::string &what);

} // namespace zkt::scenario
