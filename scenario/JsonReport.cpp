/*
 * Turns the run into one JSON object: JsonReport writes the totals and the scenario list, and Step
 * and Rows build the parts below. The ordered JSON type keeps keys in the order they are assigned,
 * so moving an assignment changes the output. Values are taken from the masked copy that
 * ReportedStep returns. Some keys are present just when they apply, so a reader of the output has
 * to allow for missing ones.
 */
#include "scenario/JsonReport.h"

#include "scenario/ReportText.h"
#include "transaction/TransactionKindNames.h"

#include <nlohmann/json.hpp>

namespace zkt::scenario {

namespace {

using Json = nlohmann::ordered_json;

// Starting from an object makes an empty list come out as {} and not null. Names become keys, so
// when a name occurs twice the later value replaces the earlier one: A=1 and A=2 give {"A": "2"}.
Json Rows(const NameValueList &rows)
{
    Json object = Json::object();
    for (std::size_t i = 0; i < rows.Count(); ++i)
        object[std::string(rows.Name(i))] = std::string(rows.ValueFromIndex(i));
    return object;
}

Json Step(const StepResult &result)
{
    const StepResult step = ReportedStep(result);
    Json json;
    json["number"] = step.number;
    json["name"] = step.name;
    json["kind"] = std::string(TransactionKindName(step.kind));
    json["road"] = std::string(RoadName(step.road));
    json["status"] = std::string(StatusName(step.status));
    // A skipped step has just the five keys above, with no time, inputs or raw documents.
    if (step.status == StepStatus::Skipped)
        return json;
    json["seconds"] = step.seconds;
    json["unmet"] = step.unmet;
    json["inputs"] = Rows(step.inputs);
    // The failure key exists just when the call failed; the messages and rows keys are written
    // either way.
    if (step.outcome.failure)
        json["failure"] = *step.outcome.failure;
    json["messages"] = step.codes;
    json["rows"] = Rows(step.outcome.rows);
    if (step.kind == tkTransactionQuery)
        json["records"] = step.outcome.recordCount;
    Json captured = Json::object();
    for (const auto &[name, value] : step.captured)
        captured[name] = value;
    json["captured"] = captured;
    // The paymentPage key appears just for a step that had a page address.
    if (!step.pageAddress.empty())
        json["paymentPage"] = {{"address", step.pageAddress}, {"note", step.pageNote}};
    // A list of pairs that each start with a string becomes a JSON object, here with four keys. A
    // document that was not exchanged stays as an empty string.
    json["raw"] = {{"startDocument", ReportText(step.outcome.startDocument)},
                   {"answerDocument", ReportText(step.outcome.answerDocument)},
                   {"soapRequest", IndentedXml(step.outcome.soapRequest)},
                   {"soapResponse", IndentedXml(step.outcome.soapResponse)}};
    return json;
}

} // namespace

std::string JsonReport(const std::vector<ScenarioResult> &results)
{
    const RunTotals totals = Totals(results);
    Json json;
    json["passed"] = totals.failed == 0 && totals.skipped == 0;
    json["totals"] = {{"scenarios", totals.scenarios}, {"steps", totals.steps},
                      {"passed", totals.passed},       {"failed", totals.failed},
                      {"skipped", totals.skipped},     {"seconds", totals.seconds}};
    // Made an array up front, as is steps below, so that an empty list is written as [] and not
    // null.
    Json scenarios = Json::array();
    for (const auto &scenario : results) {
        Json steps = Json::array();
        for (const auto &step : scenario.steps)
            steps.push_back(Step(step));
        // The five name and value pairs form one object, which is appended as a single element.
        scenarios.push_back({{"file", scenario.file},
                             {"name", scenario.name},
                             {"passed", scenario.Passed()},
                             {"seconds", scenario.seconds},
                             {"steps", steps}});
    }
    json["scenarios"] = scenarios;
    // Values from the wire may hold bytes that are not UTF-8; they are replaced.
    return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

} // namespace zkt::scenario
