/*
 * Compares the outcome of a call with what a scenario expects and returns one line of text for
 * each expectation that is not met; an empty list means success. UnmetExpectations first checks
 * the time, then settles whether a failure was wanted, and goes on to codes, record counts, fields
 * and XPath values only for a call that was answered. Expected texts pass through Substitute
 * before they are compared or shown, so the report names the values really used.
 */
#include "scenario/Expectations.h"

#include "scenario/ReportText.h"
#include "scenario/XPathCheck.h"

#include <algorithm>
#include <regex>

namespace zkt::scenario {

namespace {

// Strips spaces only; tabs and line breaks stay part of the text. A text of nothing but spaces
// gives an empty string.
std::string Trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

std::string Quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

std::string CodeList(const std::vector<std::string> &codes)
{
    return codes.empty() ? std::string("no codes") : JoinedTexts(codes);
}

// The expected text as the line shows it: a pattern between its slashes, a
// text in quotes.
std::string Shown(const TextMatch &expected, const Variables &variables)
{
    const std::string text = Substitute(expected.text, variables);
    return expected.Regex() ? text : Quoted(text);
}

} // namespace

// Splits each message at its commas, since one message may carry several codes, and drops empty
// pieces: "A1, B2,," gives A1 and B2. The order is kept and duplicates stay.
std::vector<std::string> AnswerCodes(const SendOutcome &outcome)
{
    std::vector<std::string> codes;
    for (const auto &message : outcome.messages) {
        std::string_view rest = message;
        while (true) {
            const auto comma = rest.find(',');
            if (std::string code = Trimmed(rest.substr(0, comma)); !code.empty())
                codes.push_back(std::move(code));
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return codes;
}

// A plain text must equal the whole value, while a pattern may match any part of it, so /OK/
// accepts "NOT OK" and /^OK$/ does not.
bool Matches(const TextMatch &expected, const std::string &actual, const Variables &variables)
{
    const std::string text = Substitute(expected.text, variables);
    if (!expected.Regex())
        return actual == text;
    try {
        // Cuts off the slashes at both ends: "/^OK/" is compiled as "^OK". Variables are put in
        // before this, so special characters in their values act as part of the pattern.
        return std::regex_search(actual, std::regex(text.substr(1, text.size() - 2)));
    } catch (const std::regex_error &error) {
        // Rethrown as a ScenarioError because that is the type check below turns into a line of
        // the report.
        throw ScenarioError("Not a regular expression: " + text + " (" + error.what() + ").");
    }
}

std::vector<std::string> UnmetExpectations(const Expectation &expect, TTransactionKind kind,
                                           const SendOutcome &outcome, const Variables &variables,
                                           double seconds)
{
    std::vector<std::string> unmet;
    // However the call ended, it may not have taken longer.
    const auto milliseconds = static_cast<long>(seconds * 1000 + 0.5);
    if (expect.maxMs && milliseconds > *expect.maxMs)
        unmet.push_back("max_ms: expected at most " + std::to_string(*expect.maxMs) +
                        " ms, actual " + std::to_string(milliseconds) + " ms");
    // Runs one test and turns a ScenarioError in it, such as a bad pattern, into an unmet line
    // under the given subject. The remaining expectations are still tested; exceptions of other
    // types pass through.
    const auto check = [&](const std::string &subject, auto &&test) {
        try {
            test();
        } catch (const ScenarioError &error) {
            unmet.push_back(subject + ": " + error.what());
        }
    };

    // An expected failure ends the comparison here whether it came or not, so codes, fields and
    // XPaths set beside it are not looked at.
    if (expect.failure) {
        check("failure", [&] {
            if (!outcome.failure)
                unmet.push_back("failure: expected a failure " + Shown(*expect.failure, variables) +
                                ", actual an answer with " + CodeList(AnswerCodes(outcome)));
            else if (!Matches(*expect.failure, *outcome.failure, variables))
                unmet.push_back("failure: expected " + Shown(*expect.failure, variables) +
                                ", actual " + Quoted(*outcome.failure));
        });
        return unmet;
    }
    // A failure nobody expected gives a single line; without an answer the checks below would only
    // add noise.
    if (outcome.failure) {
        unmet.push_back("the call failed: " + *outcome.failure);
        return unmet;
    }

    const std::vector<std::string> codes = AnswerCodes(outcome);
    // Compares whole codes, so "A1" is not found in "A10".
    const auto has = [&codes](const std::string &code) {
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    };
    for (const auto &message : expect.messages)
        check("messages", [&] {
            const std::string code = Substitute(message, variables);
            if (!has(code))
                unmet.push_back("messages: expected " + code + " among the codes, actual " +
                                CodeList(codes));
        });
    for (const auto &message : expect.noMessages)
        check("no_messages", [&] {
            const std::string code = Substitute(message, variables);
            if (has(code))
                unmet.push_back("no_messages: expected no " + code + ", actual " + CodeList(codes));
        });
    if (expect.records && !expect.records->Holds(outcome.recordCount))
        unmet.push_back("records: expected " + expect.records->Text() + ", actual " +
                        std::to_string(outcome.recordCount));
    // Tells that the chosen record lies beyond the answer: record 3 of an answer with 2 records is
    // reported. The test for more than 1 comes first, so the cast does not see a negative number.
    if (kind == tkTransactionQuery && expect.record > 1 &&
        static_cast<std::size_t>(expect.record) > outcome.recordCount)
        unmet.push_back("record: expected record " + std::to_string(expect.record) +
                        ", actual an answer of " + std::to_string(outcome.recordCount) +
                        " records");
    for (const auto &[row, expected] : expect.fields)
        check(row, [&] {
            const std::string actual = outcome.rows.Value(row);
            if (!Matches(expected, actual, variables))
                unmet.push_back(row + ": expected " + Shown(expected, variables) + ", actual " +
                                Quoted(actual));
        });
    // XPaths are evaluated on the answer document when there is one and on the SOAP response
    // otherwise.
    const std::string &document =
        outcome.answerDocument.empty() ? outcome.soapResponse : outcome.answerDocument;
    for (const auto &[path, expected] : expect.xpaths)
        check(path, [&] {
            const std::string actual = XPathValue(document, path);
            if (!Matches(expected, actual, variables))
                unmet.push_back(path + ": expected " + Shown(expected, variables) + ", actual " +
                                Quoted(actual));
        });
    return unmet;
}

} // namespace zkt::scenario
