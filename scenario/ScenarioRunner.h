#pragma once

#include "scenario/Scenario.h"
#include "signature/uDigitalSignature.h"
#include "transaction/TransactionLog.h"
#include "transaction/TransactionSend.h"

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace zkt::scenario {

enum class StepStatus { Passed, Failed, Skipped };

// One step as it ran: what went out, what came back, what was not met.
struct StepResult {
    int number = 0; // from 1 within its scenario
    std::string name;
    TTransactionKind kind = tkTransactionIdGeneration;
    Road road = Road::Direct;
    StepStatus status = StepStatus::Skipped;
    double seconds = 0;
    NameValueList inputs;
    SendOutcome outcome;
    std::vector<std::string> codes;
    std::string pageAddress; // three-party steps
    std::string pageNote;    // what the buyer met on the payment page
    std::vector<std::pair<std::string, std::string>> captured;
    std::vector<std::string> unmet; // expected against actual, one line each
    int attempts = 1;               // more with a retry

    // "3 query": the number keeps two steps of one name apart.
    std::string Title() const { return std::to_string(number) + " " + name; }
};

struct ScenarioResult {
    std::string file;
    std::string name;
    std::vector<StepResult> steps;
    double seconds = 0;
    bool Passed() const;
};

struct RunTotals {
    std::size_t scenarios = 0, steps = 0, passed = 0, failed = 0, skipped = 0;
    double seconds = 0;
};
RunTotals Totals(const std::vector<ScenarioResult> &results);

struct RunSettings {
    std::optional<Road> road; // for scenarios that name none
    std::string mwAccessUrl;
    std::string kosarixUrl;
    std::string paymentPageUrl;
    bool sign = true;
    std::string certificate; // empty: the first listed one
    PasswordCallback password;
    bool failFast = false;
    std::string logPath = TransactionLogFileName;
    // How the steps call the servers; three-party steps wait for a person on
    // the payment page and have settings of their own. A cancel flag set in
    // them also skips the steps after the one it aborted.
    TransportSettings transport;
    TransportSettings threePartyTransport;
    // How often a step that waits says so.
    std::chrono::milliseconds progressInterval = std::chrono::seconds(10);
    // Told of every step that ran (zkt run writes it into the history).
    std::function<void(const StepResult &)> stepDone;
};

// Runs scenarios step by step, each step by the engine of zkt send, and writes
// a line per step to out: ✓ or ✗, the scenario and the step, the time and the
// codes, then the unmet expectations. A failed step skips the rest of its
// scenario; with failFast it skips every later scenario too. A step's input
// rows that zkt send would refuse fail the step before anything is sent.
class ScenarioRunner {
  public:
    ScenarioRunner(RunSettings settings, std::ostream &out);

    std::vector<ScenarioResult> RunAll(const std::vector<Scenario> &scenarios);
    ScenarioResult Run(const Scenario &scenario);

  private:
    // The step, tried again while it fails as its retry allows, then its line.
    StepResult RunWithRetries(const Scenario &scenario, const ScenarioStep &step, int number,
                              Variables &variables);
    StepResult RunStep(const Scenario &scenario, const ScenarioStep &step, int number,
                       Variables &variables);
    SendOutcome Call(const Scenario &scenario, const ScenarioStep &step, StepResult &result,
                     const std::optional<PaymentPageEntry> &entry);
    void PrintStep(const Scenario &scenario, const StepResult &result);
    bool Cancelled() const;

    RunSettings FSettings;
    std::ostream &FOut;
    TransactionLog FLog;
};

// "3 scenarios, 17 steps: 16 passed, 1 failed, 0 skipped (4.210 s)"
std::string SummaryLine(const std::vector<ScenarioResult> &results);

std::string_view StatusName(StepStatus status);

} // namespace zkt::scenario
