/*
 * Runs scenarios step by step, prints a line for each step and returns the results for the
 * reports. RunAll passes each scenario to Run, which calls RunWithRetries for a step, which calls
 * RunStep for each try, and Call sends the request on a thread of its own. One set of variables
 * per scenario is handed down by reference, so what a step captures reaches the steps after it.
 * After a failed step or a cancel the remaining steps are recorded as not run, so results have an
 * entry for every step.
 */
#include "scenario/ScenarioRunner.h"

#include "scenario/Expectations.h"
#include "scenario/ReportText.h"
#include "services/CallCancel.h"
#include "transaction/CardDataMasking.h"
#include "transaction/InputChecks.h"
#include "transaction/PaymentPage.h"
#include "transaction/StartDocument.h"

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace zkt::scenario {

namespace {

using Clock = std::chrono::steady_clock;

// Paces the wait for an answer, the attempts to open the payment page and the naps between
// retries, and so bounds how late a cancel is noticed during a retry delay.
constexpr auto PagePollInterval = std::chrono::milliseconds(100);

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Works on a copy, so the step keeps its placeholders and a retry fills them in anew with the
// variables of that moment. A text field added to the entry has to be listed here as well.
PaymentPageEntry Substituted(PaymentPageEntry entry, const Variables &variables)
{
    for (std::string *field :
         {&entry.card, &entry.expiry, &entry.cvc, &entry.name, &entry.country, &entry.county,
          &entry.settlement, &entry.street, &entry.zipcode, &entry.narration, &entry.email})
        *field = Substitute(*field, variables);
    return entry;
}

// The first text is led in by ": " and the others by "; ", so texts A and B with status 200 give "
// (HTTP 200): A; B". Call asks for a note only once the page was shown.
std::string PageNote(const PageVisit &visit)
{
    std::string texts;
    for (const auto &text : visit.texts)
        texts += (texts.empty() ? ": " : "; ") + text;
    const std::string status = " (HTTP " + std::to_string(visit.status) + ")";
    if (visit.outcome == PageVisit::Refused)
        return "The payment page refused the entry" + status + texts +
               ". The buyer cancelled the payment then.";
    return "The buyer submitted the payment page" + status + texts + ".";
}

// Builds the part of a result that is known without running the step; RunStep starts from it too.
// The most specific road wins: the step's, then the scenario's, then the run's, then direct. A
// scenario set to indirect thus beats a run set to direct.
StepResult NotRun(const Scenario &scenario, const ScenarioStep &step, int number,
                  std::optional<Road> defaultRoad)
{
    StepResult result;
    result.number = number;
    result.name = step.name;
    result.kind = step.kind;
    result.road = step.road.value_or(scenario.road.value_or(defaultRoad.value_or(Road::Direct)));
    return result;
}

} // namespace

// A skipped step counts against the scenario as a failed one does, so a cancelled run does not
// pass.
bool ScenarioResult::Passed() const
{
    for (const auto &step : steps)
        if (step.status != StepStatus::Passed)
            return false;
    return true;
}

std::string_view StatusName(StepStatus status)
{
    switch (status) {
    case StepStatus::Passed:
        return "passed";
    case StepStatus::Failed:
        return "failed";
    case StepStatus::Skipped:
        break;
    }
    return "skipped";
}

// Each step adds to exactly one of the three counters, so passed, failed and skipped together
// equal steps.
RunTotals Totals(const std::vector<ScenarioResult> &results)
{
    RunTotals totals;
    totals.scenarios = results.size();
    for (const auto &scenario : results) {
        totals.seconds += scenario.seconds;
        for (const auto &step : scenario.steps) {
            ++totals.steps;
            if (step.status == StepStatus::Passed)
                ++totals.passed;
            else if (step.status == StepStatus::Failed)
                ++totals.failed;
            else
                ++totals.skipped;
        }
    }
    return totals;
}

// Three steps of one scenario, one of each status, give "1 scenario, 3 steps: 1 passed, 1 failed,
// 1 skipped" and then the time in brackets.
std::string SummaryLine(const std::vector<ScenarioResult> &results)
{
    const RunTotals totals = Totals(results);
    return std::to_string(totals.scenarios) +
           (totals.scenarios == 1 ? " scenario, " : " scenarios, ") + std::to_string(totals.steps) +
           (totals.steps == 1 ? " step: " : " steps: ") + std::to_string(totals.passed) +
           " passed, " + std::to_string(totals.failed) + " failed, " +
           std::to_string(totals.skipped) + " skipped (" + SecondsText(totals.seconds) + ")";
}

// FLog reads the path from FSettings and not from the parameter, which has been moved from by
// then; FSettings must therefore be declared before FLog in the class. The stream is not copied
// and must outlive the runner.
ScenarioRunner::ScenarioRunner(RunSettings settings, std::ostream &out)
    : FSettings(std::move(settings)), FOut(out), FLog(FSettings.logPath)
{
}

std::vector<ScenarioResult> ScenarioRunner::RunAll(const std::vector<Scenario> &scenarios)
{
    std::vector<ScenarioResult> results;
    bool failed = false;
    for (const auto &scenario : scenarios) {
        // Skipped scenarios still get a result with all their steps, so the list returned has one
        // entry per scenario, in the given order.
        if ((failed && FSettings.failFast) || Cancelled()) {
            ScenarioResult skipped{scenario.file, scenario.name, {}, 0};
            for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
                skipped.steps.push_back(
                    NotRun(scenario, scenario.steps[i], static_cast<int>(i + 1), FSettings.road));
                PrintStep(scenario, skipped.steps.back());
            }
            results.push_back(std::move(skipped));
            continue;
        }
        results.push_back(Run(scenario));
        failed = failed || !results.back().Passed();
    }
    return results;
}

ScenarioResult ScenarioRunner::Run(const Scenario &scenario)
{
    ScenarioResult result{scenario.file, scenario.name, {}, 0};
    // A copy, so captures of one scenario do not leak into another and the scenario itself stays
    // as it was read.
    Variables variables = scenario.variables;
    bool failed = false;
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
        const int number = static_cast<int>(i + 1);
        if (failed || Cancelled()) {
            // Later steps build on the failed one's answer: running them
            // would only repeat its failure in other words.
            result.steps.push_back(NotRun(scenario, scenario.steps[i], number, FSettings.road));
            PrintStep(scenario, result.steps.back());
            continue;
        }
        result.steps.push_back(RunWithRetries(scenario, scenario.steps[i], number, variables));
        result.seconds += result.steps.back().seconds;
        failed = result.steps.back().status == StepStatus::Failed;
    }
    return result;
}

StepResult ScenarioRunner::RunWithRetries(const Scenario &scenario, const ScenarioStep &step,
                                          int number, Variables &variables)
{
    StepResult result = RunStep(scenario, step, number, variables);
    double seconds = result.seconds;
    // times counts the tries after the first: with 2, a step runs three times at most, and one
    // that passes on its second try ends with attempts 2. A step that passes at once does not
    // enter the loop.
    for (int retry = 1; result.status == StepStatus::Failed && retry <= step.retry.times; ++retry) {
        // The wait looks at the cancel flag, so Ctrl-C is not held up by it.
        const auto until = Clock::now() + std::chrono::milliseconds(step.retry.delayMs);
        // The time left may turn negative between the test and the sleep; sleep_for then returns
        // at once.
        while (!Cancelled() && Clock::now() < until)
            std::this_thread::sleep_for(
                std::min<Clock::duration>(PagePollInterval, until - Clock::now()));
        // On a cancel the failed result of the last try stands.
        if (Cancelled())
            break;
        result = RunStep(scenario, step, number, variables);
        seconds += result.seconds;
        result.attempts = retry + 1;
    }
    // The time of the step is that of all its tries; max_ms judged the last.
    result.seconds = seconds;
    // Called once per step with the final result, not for each try, and before the step is
    // printed.
    if (FSettings.stepDone)
        FSettings.stepDone(result);
    PrintStep(scenario, result);
    return result;
}

StepResult ScenarioRunner::RunStep(const Scenario &scenario, const ScenarioStep &step, int number,
                                   Variables &variables)
{
    StepResult result = NotRun(scenario, step, number, FSettings.road);
    const auto started = Clock::now();
    try {
        result.inputs = DefaultInputRows(step.kind);
        // Starts from the defaults and overwrites only the rows the step sets. Names without a
        // default row are passed over here; the reader has already refused them.
        for (const auto &[row, value] : step.settings)
            if (const auto index = result.inputs.IndexOfName(row))
                result.inputs.SetValueFromIndex(*index, Substitute(value, variables));
        // Values with placeholders could not be checked when the file was read, so the complete
        // rows are checked here, after substitution.
        if (const auto problem = InputRowsProblem(step.kind, result.inputs))
            throw Error(*problem);
        if (step.kind == tkThreePartyPayment)
            result.pageAddress =
                CustomerPaymentPageAddress(FSettings.paymentPageUrl, result.inputs);
        std::optional<PaymentPageEntry> entry;
        if (step.pay)
            entry = Substituted(*step.pay, variables);
        result.outcome = Call(scenario, step, result, entry);
    } catch (const std::exception &error) {
        // Bad input, a missing variable and a failed call all end up as the outcome's failure, so
        // expectations can be judged on them like on an answer, and the run goes on.
        result.outcome.failure = error.what();
    }
    result.seconds = SecondsSince(started);
    result.codes = AnswerCodes(result.outcome);
    result.unmet =
        UnmetExpectations(step.expect, step.kind, result.outcome, variables, result.seconds);
    // Must come before the status is set, because an empty capture adds to unmet. After a failed
    // call the empty value is not reported again. The variable is written in either case, so a
    // later try replaces what an earlier one left.
    for (const auto &[name, row] : step.captures) {
        const std::string value = result.outcome.rows.Value(row);
        if (value.empty() && !result.outcome.failure)
            result.unmet.push_back("capture " + name + ": expected a value in the answer row " +
                                   row + ", actual \"\"");
        variables[name] = value;
        result.captured.emplace_back(name, value);
    }
    result.status = result.unmet.empty() ? StepStatus::Passed : StepStatus::Failed;
    return result;
}

SendOutcome ScenarioRunner::Call(const Scenario &scenario, const ScenarioStep &step,
                                 StepResult &result, const std::optional<PaymentPageEntry> &entry)
{
    const TTransactionKind kind = step.kind;
    // The scenario counts records from 1, the send functions get an index from 0: record 1 becomes
    // index 0.
    const int index = step.expect.record - 1;
    const TransportSettings &transport =
        kind == tkThreePartyPayment ? FSettings.threePartyTransport : FSettings.transport;
    // std::function needs a callable that can be copied, which is why the document below is held
    // by a shared pointer.
    std::function<SendOutcome()> send;
    if (result.road == Road::Direct) {
        // Signing may ask for the database's password: here, not on the call's thread.
        auto document = std::make_shared<TInputXml>(BuildStartDocument(kind, result.inputs));
        // Why a document goes unsigned is said once for the run, not per step.
        if (FSettings.sign)
            (void)SignWithCertificate(*document, kind, FSettings.certificate, FSettings.password);
        send = [this, kind, index, document, &transport] {
            DirectRoadTarget target;
            target.url = FSettings.mwAccessUrl;
            return SendDirect(kind, *document, target, index, FLog, transport);
        };
    } else {
        // The rows are copied into the call, so its thread does not read result while this thread
        // writes the page note into it. transport refers to a member of FSettings and outlives the
        // call.
        send = [this, kind, index, inputs = result.inputs, &transport] {
            return SendIndirect(kind, inputs, FSettings.kosarixUrl, index, transport);
        };
    }

    // A three-party start waits until the payment page is finished, which
    // the buyer does here meanwhile.
    const auto started = Clock::now();
    auto nextProgress = started + FSettings.progressInterval;
    bool visited = false; // by the buyer of pay; without one, somebody else pays
    // The launch policy is needed: a deferred call would not start until get, wait_for would not
    // report it ready, and the loop below would not end.
    auto answer = std::async(std::launch::async, std::move(send));
    while (answer.wait_for(PagePollInterval) != std::future_status::ready) {
        // Tried again at every poll until the page is shown, since it may not exist yet when the
        // call has just started. After that the entry is not submitted a second time.
        if (entry && !visited) {
            try {
                const PageVisit visit = VisitPaymentPage(result.pageAddress, *entry);
                visited = visit.outcome != PageVisit::NotShown;
                if (visited)
                    result.pageNote = PageNote(visit);
            } catch (const std::exception &error) {
                // Not final: the next poll tries again, and a visit that succeeds replaces this
                // note.
                result.pageNote =
                    std::string("The payment page cannot be reached: ") + error.what();
            }
        }
        if (Clock::now() >= nextProgress) {
            FOut << "… " << scenario.name << " › " << result.Title() << ": waiting for "
                 << static_cast<long>(SecondsSince(started)) << " s";
            if (kind == tkThreePartyPayment && !visited)
                FOut << ", for the payment page " << result.pageAddress;
            FOut << std::endl;
            // Moves on from the planned time and not from now, so a slow page visit does not shift
            // the later progress lines.
            nextProgress += FSettings.progressInterval;
        }
    }
    // An earlier note about an unreachable page says more and is kept.
    if (entry && !visited && result.pageNote.empty())
        result.pageNote = "The start ended before the payment page showed its card form.";
    // Rethrows what the call threw on its thread; RunStep turns it into the failure. The page note
    // survives, as it was written into the caller's result.
    return answer.get();
}

void ScenarioRunner::PrintStep(const Scenario &scenario, const StepResult &result)
{
    const char *mark = result.status == StepStatus::Passed   ? "✓"
                       : result.status == StepStatus::Failed ? "✗"
                                                             : "-";
    FOut << mark << " " << scenario.name << " › " << result.Title();
    if (result.status == StepStatus::Skipped) {
        FOut << "  skipped" << std::endl;
        return;
    }
    FOut << "  " << SecondsText(result.seconds);
    if (!result.codes.empty())
        FOut << "  " << JoinedTexts(result.codes);
    if (result.attempts > 1)
        FOut << "  (" << result.attempts << " tries)";
    FOut << "\n";
    if (result.status == StepStatus::Failed) {
        // The lines go where the reports go: into CI logs.
        for (const auto &line : result.unmet)
            FOut << "    " << MaskedCardData(line) << "\n";
        if (!result.pageNote.empty())
            FOut << "    " << MaskedCardData(result.pageNote) << "\n";
    }
    // The lines of a step end in "\n" and are flushed once here, so they show up as soon as the
    // step is done.
    FOut << std::flush;
}

// Without a cancel object the run cannot be cancelled and this stays false.
bool ScenarioRunner::Cancelled() const
{
    return FSettings.transport.cancel && FSettings.transport.cancel->IsCancelled();
}

} // namespace zkt::scenario
