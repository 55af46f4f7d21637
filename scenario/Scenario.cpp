/*
 * Turns the YAML text of a scenario into a checked Scenario, or into one ScenarioError that lists
 * the mistakes found, one a line. ParseScenario loads the YAML and hands its tree to a
 * ScenarioReader, which goes from the scenario's keys down to steps, expectations, captures and
 * payment entries. Checks throw through Fail, Collect keeps the message, and reading goes on with
 * the next part. Order matters: variables are settled before the steps are read, and the steps in
 * their own order, because FDefined holds the names a placeholder may use at each point.
 * Placeholders of steps are only checked here; Substitute fills them in when a step runs.
 */
#include "scenario/Scenario.h"

#include "core/Text.h"
#include "scenario/ReportText.h"
#include "scenario/XPathCheck.h"
#include "transaction/InputChecks.h"
#include "transaction/TransactionKindNames.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <span>
#include <sstream>

namespace zkt::scenario {

std::string_view RoadName(Road road)
{
    return road == Road::Direct ? "direct" : "indirect";
}

// Matches the exact spelling, so "Direct" is no road. The empty result leaves the error message to
// the caller, who knows the place in the file.
std::optional<Road> ParseRoad(std::string_view text)
{
    if (text == "direct")
        return Road::Direct;
    if (text == "indirect")
        return Road::Indirect;
    return std::nullopt;
}

namespace {

// Calls valueOf for every ${name} of text and returns the text with the
// values in their places.
template <class ValueOf>
std::string Expand(std::string_view text, ValueOf valueOf)
{
    // For "a${b}c", "a" is copied, the marker is found at 1 and its "}" at 4, so the name is the
    // one character at 3 and copying resumes at 5 with "c".
    std::string result;
    for (std::size_t i = 0; i < text.size();) {
        // At the last character compare sees only what is left, so a "$" at the end, or one
        // without "{", is copied as plain text.
        if (text.compare(i, 2, "${") != 0) {
            result += text[i++];
            continue;
        }
        const auto end = text.find('}', i + 2);
        if (end == std::string_view::npos)
            throw ScenarioError("\"${\" without its \"}\" in \"" + std::string(text) + "\".");
        // The value goes straight into the result and is not scanned again, so a "${" inside a
        // variable's value stays as it is. The name ends at the first "}", hence placeholders
        // cannot be nested.
        result += valueOf(std::string(text.substr(i + 2, end - i - 2)));
        i = end + 1;
    }
    return result;
}

} // namespace

std::string Substitute(std::string_view text, const Variables &variables)
{
    // The lookup error carries no place in the file; when a step runs, its text becomes that
    // step's failure.
    return Expand(text, [&variables](const std::string &name) {
        const auto found = variables.find(name);
        if (found == variables.end())
            throw ScenarioError("No variable \"" + name + "\".");
        return found->second;
    });
}

// Whatever is not one of the four inequalities counts as equality, which covers "=" and the
// comparison the reader fills in for a bare number. With ">=" and 3, an actual count of 2 fails
// and 3 holds.
bool RecordCountCheck::Holds(std::size_t actual) const
{
    if (comparison == ">=")
        return actual >= count;
    if (comparison == "<=")
        return actual <= count;
    if (comparison == ">")
        return actual > count;
    if (comparison == "<")
        return actual < count;
    return actual == count;
}

namespace {

// These lists are both the check for unknown keys and the choices shown in messages. ReadScenario
// takes any key it does not test by name for "steps", so a key added here needs a branch there.
constexpr std::string_view ScenarioKeys[] = {"name", "road", "vars", "tags", "steps"};
constexpr std::string_view StepKeys[] = {"name",    "kind",   "road", "set",
                                         "capture", "expect", "pay",  "retry"};
// ReadExpectationItem handles "failure" in its last else, so a new key without a branch of its own
// would be read as the failure text.
constexpr std::string_view ExpectKeys[] = {"messages", "no_messages", "fields", "records",
                                           "record",   "failure",     "max_ms", "xpath"};
// ReadRetry tests only for "times" and takes the other key as the delay.
constexpr std::string_view RetryKeys[] = {"times", "delay_ms"};

// A mistake already said, whose consequences would only repeat it: the
// reading of the part it concerns stops without a word.
struct AlreadySaid {};
// The order is tied to the array of field pointers in ReadPayment: a key's position here picks the
// field there. "cancel" has no text field and must stay behind the others.
constexpr std::string_view PayKeys[] = {"card",    "expiry",    "cvc",        "name",
                                        "country", "county",    "settlement", "street",
                                        "zipcode", "narration", "email",      "cancel"};
constexpr std::string_view RoadChoices[] = {"direct", "indirect"};

bool IsVariableName(const std::string &name)
{
    // The whole name must match: "a.b-1" passes, "1a" does not. No "}" can occur in such a name,
    // so Expand finds its end correctly.
    static const std::regex pattern("[A-Za-z_][A-Za-z0-9_.-]*");
    return std::regex_match(name, pattern);
}

std::vector<std::string> InputRowNames(TTransactionKind kind)
{
    // The default rows of a kind define which rows a step may set; RunStep later writes the
    // settings into that same list.
    const NameValueList rows = DefaultInputRows(kind);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < rows.Count(); ++i)
        names.emplace_back(rows.Name(i));
    return names;
}

// The rows an answer of the kind can show on either road: the default rows
// and every screen name of the kind's output name map.
std::vector<std::string> AnswerRowNames(TTransactionKind kind)
{
    std::vector<std::string> names;
    // Default rows and map can name the same row, so a name is added only when SameText finds it
    // in neither; the spelling met first is the one messages show.
    const auto add = [&names](std::string_view name) {
        for (const auto &known : names)
            if (SameText(known, name))
                return;
        names.emplace_back(name);
    };
    const NameValueList rows = DefaultAnswerRows(kind);
    for (std::size_t i = 0; i < rows.Count(); ++i)
        add(rows.Name(i));
    const NameValueList &map = OutputNameMaps()[kind];
    for (std::size_t i = 0; i < map.Count(); ++i)
        add(map.ValueFromIndex(i));
    return names;
}

bool Contains(const std::vector<std::string> &names, std::string_view name)
{
    for (const auto &known : names)
        if (SameText(known, name))
            return true;
    return false;
}

// One key of a mapping with its value and where both stand.
struct Entry {
    std::string key;
    YAML::Mark keyMark;
    // A YAML::Node is a handle onto the parsed tree, so copying an Entry does not copy the value
    // below it.
    YAML::Node value;
    // Where the value stands; an empty value has no place of its own.
    YAML::Mark ValueMark() const
    {
        const YAML::Mark mark = value.Mark();
        return mark.is_null() ? keyMark : mark;
    }
};

// Reads one scenario and is then done with: FDefined and FMistakes build up while reading and are
// not reset. The methods throw on a mistake, and the Collect around the call decides how much is
// skipped, from a single key up to a whole step.
class ScenarioReader {
  public:
    ScenarioReader(std::string file, const Variables &overrides)
        : FFile(std::move(file)), FOverrides(overrides)
    {
    }

    // Every mistake of the file is said, each with its place, one a line;
    // the reading of a part goes on after a mistake in another.
    Scenario Read(const YAML::Node &root)
    {
        Scenario scenario;
        Collect([&] { scenario = ReadScenario(root); });
        // One mistake is enough to withhold the scenario; what was read up to then may have gaps,
        // because the parts in error were left out.
        if (!FMistakes.empty()) {
            std::string text;
            for (const auto &mistake : FMistakes)
                text += (text.empty() ? "" : "\n") + mistake;
            throw ScenarioError(text);
        }
        return scenario;
    }

  private:
    Scenario ReadScenario(const YAML::Node &root)
    {
        Scenario scenario;
        scenario.file = FFile;
        scenario.name = std::filesystem::path(FFile).stem().string();
        // An empty document has no place, and yaml-cpp marks that with -1 for line and column. The
        // default mark is 0 and 0, which Fail prints as 1:1.
        const YAML::Mark start = root.Mark().is_null() ? YAML::Mark() : root.Mark();
        if (!root.IsMap())
            Fail(start, "A scenario is a mapping with the keys " + JoinedTexts(ScenarioKeys) + ".");
        // Remembers how many mistakes were known before the keys were read. If "steps" is
        // misspelled, the unknown key has already been reported, and the count shows that a
        // missing "steps" need not be reported as well.
        const std::size_t said = FMistakes.size();
        std::optional<Entry> steps;
        // The steps are only set aside in this loop and read after it, so "vars" may stand below
        // "steps" in the file and still be known to them.
        for (const Entry &entry : Entries(root, ScenarioKeys))
            Collect([&] {
                if (entry.key == "name")
                    scenario.name = Scalar(entry);
                else if (entry.key == "road")
                    scenario.road = ReadRoad(entry);
                else if (entry.key == "vars")
                    scenario.variables = ReadVariables(entry);
                else if (entry.key == "tags")
                    scenario.tags = ScalarList(entry, "tags");
                else
                    steps = entry;
            });
        // Overrides go in after the file's own variables: they win over a variable of the same
        // name, and a name the file does not have is added.
        for (const auto &[name, value] : FOverrides)
            scenario.variables[name] = value;
        FDefined = scenario.variables;
        if (!steps && FMistakes.size() > said)
            throw AlreadySaid();
        if (!steps)
            Fail(start, "The scenario has no \"steps\".");
        // An empty list is refused too, since a scenario without steps would count as passed.
        if (!steps->value.IsSequence() || steps->value.size() == 0)
            Fail(steps->ValueMark(), "\"steps\" is a list of one step or more.");
        // Each step has its own Collect, so one that cannot be read is left out while those after
        // it are still checked. The order must stay as written, because a step's captures become
        // known to the steps behind it.
        for (const auto &node : steps->value)
            Collect([&] { scenario.steps.push_back(ReadStep(node)); });
        return scenario;
    }

    // Runs read; a mistake it throws is kept and the reading goes on.
    template <class Read>
    void Collect(Read read) const
    {
        // Only these two kinds of exception are taken as mistakes of the scenario; anything else,
        // such as lack of memory, passes through to the caller.
        try {
            read();
        } catch (const ScenarioError &error) {
            FMistakes.emplace_back(error.what());
        } catch (const AlreadySaid &) {
        }
    }

    [[noreturn]] void Fail(const YAML::Mark &mark, const std::string &message) const
    {
        throw ScenarioError(FFile + ":" + std::to_string(mark.line + 1) + ":" +
                            std::to_string(mark.column + 1) + ": " + message);
    }

    // The entries of a mapping, each key one of choices (any key when there
    // are none) and none twice.
    std::vector<Entry> Entries(const YAML::Node &map, std::span<const std::string_view> choices,
                               const std::vector<std::string> &rowChoices = {}) const
    {
        // A refused entry is reported and left out while the rest of the mapping is still
        // returned, so callers get only entries that passed. Of a key given twice the first one
        // counts.
        std::vector<Entry> entries;
        std::vector<std::string> keys; // those refused too: one given twice is said once
        for (const auto &pair : map)
            Collect([&] {
                Entry entry{{}, pair.first.Mark(), pair.second};
                if (!pair.first.IsScalar())
                    Fail(entry.keyMark, "A key is a plain name here.");
                entry.key = pair.first.Scalar();
                const bool twice = std::find(keys.begin(), keys.end(), entry.key) != keys.end();
                keys.push_back(entry.key);
                if (twice)
                    Fail(entry.keyMark, "\"" + entry.key + "\" is given twice.");
                if (!choices.empty() &&
                    std::find(choices.begin(), choices.end(), entry.key) == choices.end())
                    Fail(entry.keyMark, "Unknown key \"" + entry.key +
                                            "\"; the keys are: " + JoinedTexts(choices) + ".");
                // Row names are compared with SameText, unlike the fixed keys above, which must
                // match exactly.
                if (!rowChoices.empty() && !Contains(rowChoices, entry.key))
                    Fail(entry.keyMark, "No row \"" + entry.key +
                                            "\"; the rows are: " + JoinedTexts(rowChoices) + ".");
                entries.push_back(std::move(entry));
            });
        return entries;
    }

    std::vector<Entry> Mapping(const Entry &entry, std::span<const std::string_view> choices,
                               const std::vector<std::string> &rowChoices = {}) const
    {
        if (!entry.value.IsMap())
            Fail(entry.ValueMark(), "\"" + entry.key + "\" is a mapping of names to values.");
        return Entries(entry.value, choices, rowChoices);
    }

    std::string Scalar(const Entry &entry) const
    {
        // A key with nothing after its colon is null in YAML and not a scalar, so it is refused
        // here; an empty text has to be written as "".
        if (!entry.value.IsScalar())
            Fail(entry.ValueMark(), "\"" + entry.key + "\" needs a single value.");
        return entry.value.Scalar();
    }

    // A value that may hold placeholders: each must name a variable defined
    // by then.
    std::string Value(const Entry &entry) const
    {
        std::string text = Scalar(entry);
        CheckPlaceholders(text, entry.ValueMark());
        return text;
    }

    // An input row's value: one zkt send would refuse stops the run here when
    // it is written out; one with placeholders is checked when its step runs.
    std::string InputValue(const Entry &row, TTransactionKind kind) const
    {
        // Value runs first, so a placeholder with an unknown name is reported even though the row
        // check is then put off until the step runs.
        std::string value = Value(row);
        if (value.find("${") == std::string::npos)
            if (const auto problem = InputRowsProblem(kind, NameValueList({row.key + "=" + value})))
                Fail(row.ValueMark(), *problem);
        return value;
    }

    void CheckPlaceholders(const std::string &text, const YAML::Mark &mark) const
    {
        // Expand is used only to walk through the placeholders, and its result is dropped. An
        // unknown name or a missing "}" throws without a place, so the error is caught and thrown
        // again through Fail with the value's line and column.
        try {
            Expand(text, [&](const std::string &name) {
                if (!FDefined.contains(name))
                    throw ScenarioError(
                        "No variable \"" + name +
                        "\" here; a variable comes from vars, --var or an earlier step's "
                        "capture.");
                return std::string();
            });
        } catch (const ScenarioError &error) {
            Fail(mark, error.what());
        }
    }

    TextMatch Match(const Entry &entry) const
    {
        TextMatch match{Value(entry)};
        // A pattern is compiled here only to find errors early. With a placeholder in it the final
        // pattern is not known yet, so such a pattern is not tried at this point. A lone "/" is
        // too short for Regex and counts as plain text.
        if (match.Regex() && match.text.find("${") == std::string::npos) {
            try {
                std::regex(match.Pattern(), std::regex::ECMAScript);
            } catch (const std::regex_error &error) {
                Fail(entry.ValueMark(),
                     "Not a regular expression: " + match.text + " (" + error.what() + ").");
            }
        }
        return match;
    }

    Road ReadRoad(const Entry &entry) const
    {
        const std::string text = Scalar(entry);
        const auto road = ParseRoad(text);
        if (!road)
            Fail(entry.ValueMark(),
                 "Unknown road \"" + text + "\"; the roads are: " + JoinedTexts(RoadChoices) + ".");
        return *road;
    }

    Variables ReadVariables(const Entry &entry)
    {
        Variables variables;
        for (const Entry &variable : Mapping(entry, {}))
            Collect([&] {
                // A variable in error is defined all the same: its uses are no mistakes.
                variables[variable.key] = {};
                if (!IsVariableName(variable.key))
                    Fail(variable.keyMark, "\"" + variable.key +
                                               "\" is no variable name: a letter or \"_\", then "
                                               "letters, digits, \"_\", \".\" or \"-\".");
                // A later variable may use an earlier one; the command line's win.
                FDefined = variables;
                for (const auto &[name, value] : FOverrides)
                    FDefined[name] = value;
                const auto overridden = FOverrides.find(variable.key);
                const std::string value = Value(variable);
                // The written value is checked even when the command line replaces it. With host:
                // a, url: ${host}/x and an override host=b, FDefined holds "b" for host by the
                // time url is read, so url becomes "b/x".
                variables[variable.key] = overridden != FOverrides.end()
                                              ? overridden->second
                                              : Substitute(value, FDefined);
            });
        return variables;
    }

    std::vector<std::string> ScalarList(const Entry &entry, const char *what = "codes") const
    {
        std::vector<std::string> values;
        // A single value stands for a list of one, so "messages: X" and "messages: [X]" read the
        // same.
        if (entry.value.IsScalar()) {
            values.push_back(Value(entry));
            return values;
        }
        if (!entry.value.IsSequence())
            Fail(entry.ValueMark(), "\"" + entry.key + "\" is a list of " + what + ".");
        // Each item borrows the key of its list but keeps its own mark, so a message names the key
        // and points at the item.
        for (const auto &item : entry.value)
            values.push_back(Value(Entry{entry.key, item.Mark(), item}));
        return values;
    }

    ScenarioStep ReadStep(const YAML::Node &node)
    {
        if (!node.IsMap())
            Fail(node.Mark(), "A step is a mapping with the keys " + JoinedTexts(StepKeys) + ".");
        // Serves the same purpose as in ReadScenario: a missing "kind" is passed over in silence
        // when a mistake among the keys has already been reported for this step.
        const std::size_t said = FMistakes.size();
        const std::vector<Entry> entries = Entries(node, StepKeys);
        ScenarioStep step;
        step.line = node.Mark().line + 1;
        const auto kindEntry = std::find_if(entries.begin(), entries.end(),
                                            [](const Entry &e) { return e.key == "kind"; });
        if (kindEntry == entries.end() && FMistakes.size() > said)
            throw AlreadySaid(); // "knd: id-gen", say: one word for it is enough
        if (kindEntry == entries.end())
            Fail(node.Mark(),
                 "The step has no \"kind\"; the kinds are: " + TransactionKindChoices() + ".");
        // The kind is settled before the other keys, wherever it stands in the step, because it
        // decides which input and answer rows exist and whether "records" or "pay" is allowed.
        const std::string kindText = Scalar(*kindEntry);
        const auto kind = ParseTransactionKind(kindText);
        if (!kind)
            Fail(kindEntry->ValueMark(), "Unknown kind \"" + kindText + "\"; the kinds are: " +
                                             TransactionKindChoices() + ".");
        step.kind = *kind;
        step.name = std::string(TransactionKindName(step.kind));

        std::optional<Entry> captures;
        // Each key is read in its own Collect, so a bad "retry" does not hide a bad "expect". A
        // part in error leaves the step's default in place, and the scenario is refused in the end
        // anyway.
        for (const Entry &entry : entries)
            Collect([&] {
                if (entry.key == "name")
                    step.name = Scalar(entry);
                else if (entry.key == "road")
                    step.road = ReadRoad(entry);
                else if (entry.key == "set")
                    for (const Entry &row : Mapping(entry, {}, InputRowNames(step.kind)))
                        Collect([&] {
                            step.settings.emplace_back(row.key, InputValue(row, step.kind));
                        });
                else if (entry.key == "capture")
                    captures = entry;
                else if (entry.key == "expect")
                    step.expect = ReadExpectation(entry, step.kind);
                else if (entry.key == "pay")
                    step.pay = ReadPayment(entry, step.kind);
                else if (entry.key == "retry")
                    step.retry = ReadRetry(entry);
            });
        // Captures come last: a step cannot use what it captures itself.
        if (captures) {
            if (step.expect.failure)
                Fail(captures->keyMark, "A step that must fail has no answer to capture from.");
            for (const Entry &capture : Mapping(*captures, {})) {
                if (!IsVariableName(capture.key))
                    Fail(capture.keyMark, "\"" + capture.key + "\" is no variable name.");
                // The row name is taken literally, without placeholders, so it can be checked
                // against the answer rows of the kind now.
                const std::string row = Scalar(capture);
                if (!Contains(AnswerRowNames(step.kind), row))
                    Fail(capture.ValueMark(), "No answer row \"" + row + "\"; the rows are: " +
                                                  JoinedTexts(AnswerRowNames(step.kind)) + ".");
                step.captures.emplace_back(capture.key, row);
                // Only the name matters while reading: from the next step on, placeholders may use
                // it. The real value is put in by RunStep.
                FDefined[capture.key] = {};
            }
        }
        return step;
    }

    Expectation ReadExpectation(const Entry &entry, TTransactionKind kind) const
    {
        Expectation expect;
        std::optional<YAML::Mark> failureMark;
        for (const Entry &item : Mapping(entry, ExpectKeys))
            Collect([&] { ReadExpectationItem(item, kind, expect, failureMark); });
        // This has to wait until all items are read, since "failure" may stand before or after the
        // keys it excludes. "record" and "max_ms" are not refused beside it.
        if (failureMark && (!expect.messages.empty() || !expect.noMessages.empty() ||
                            !expect.fields.empty() || expect.records || !expect.xpaths.empty()))
            Fail(*failureMark, "A step that must fail has no answer: \"failure\" goes without "
                               "messages, no_messages, fields, records and xpath.");
        return expect;
    }

    // A count of the file: digits only, from low to high.
    int Count(const Entry &entry, int low, int high) const
    {
        static const std::regex digits("[0-9]{1,9}");
        const std::string text = Scalar(entry);
        // The pattern is tested first and allows nine digits at most, so the conversions can
        // neither overflow nor meet a sign or a letter. Leading zeros are allowed: "007" is 7.
        if (!std::regex_match(text, digits) || std::stol(text) < low || std::stol(text) > high)
            Fail(entry.ValueMark(), "\"" + entry.key + "\" is a whole number from " +
                                        std::to_string(low) + " to " + std::to_string(high) +
                                        ": \"" + text + "\" is none.");
        return std::stoi(text);
    }

    RetryPolicy ReadRetry(const Entry &entry) const
    {
        RetryPolicy retry;
        for (const Entry &item : Mapping(entry, RetryKeys))
            Collect([&] {
                if (item.key == "times")
                    retry.times = Count(item, 1, 100);
                else
                    retry.delayMs = Count(item, 0, 600'000);
            });
        return retry;
    }

    void ReadExpectationItem(const Entry &item, TTransactionKind kind, Expectation &expect,
                             std::optional<YAML::Mark> &failureMark) const
    {
        {
            if ((item.key == "records" || item.key == "record") && kind != tkTransactionQuery)
                Fail(item.keyMark, "\"" + item.key +
                                       "\" is for a query step: only a query "
                                       "answer has records to count.");
            if (item.key == "messages") {
                expect.messages = ScalarList(item);
            } else if (item.key == "no_messages") {
                expect.noMessages = ScalarList(item);
            } else if (item.key == "fields") {
                // Bad row names are reported one by one by Mapping, but the first bad value ends
                // the reading of "fields", as this loop has no Collect of its own.
                for (const Entry &field : Mapping(item, {}, AnswerRowNames(kind)))
                    expect.fields.emplace_back(field.key, Match(field));
            } else if (item.key == "records") {
                static const std::regex pattern(R"(\s*(=|>=|<=|>|<)?\s*([0-9]{1,9})\s*)");
                const std::string text = Scalar(item);
                std::smatch parts;
                if (!std::regex_match(text, parts, pattern))
                    Fail(item.ValueMark(), "\"records\" is a count, optionally after =, >=, "
                                           "<=, > or <: \"" +
                                               text + "\" is none.");
                // ">= 3" gives the comparison ">=" and the count 3; a bare "5" leaves the first
                // group unmatched and becomes "=" and 5. Nine digits at most keep the number
                // within range.
                expect.records = RecordCountCheck{parts[1].matched ? parts[1].str() : "=",
                                                  std::stoul(parts[2].str())};
            } else if (item.key == "record") {
                const std::string text = Scalar(item);
                static const std::regex pattern("[1-9][0-9]{0,8}");
                // The pattern wants a first digit from 1 to 9, so "0" and "01" are refused.
                // ScenarioRunner::Call subtracts 1 to get an index, which therefore is not
                // negative.
                if (!std::regex_match(text, pattern))
                    Fail(item.ValueMark(), "\"record\" counts from 1: \"" + text + "\" is none.");
                expect.record = std::stoi(text);
            } else if (item.key == "max_ms") {
                expect.maxMs = Count(item, 1, 86'400'000);
            } else if (item.key == "xpath") {
                // The key of each entry is the expression and its value the expected text. Every
                // path has its own Collect, so several bad expressions are reported in one go.
                for (const Entry &path : Mapping(item, {}))
                    Collect([&] {
                        if (const auto problem = XPathProblem(path.key))
                            Fail(path.keyMark, "Not an XPath 1.0 expression: " + path.key + " (" +
                                                   *problem + ").");
                        expect.xpaths.emplace_back(path.key, Match(path));
                    });
            } else {
                expect.failure = Match(item);
                failureMark = item.keyMark;
            }
        }
    }

    PaymentPageEntry ReadPayment(const Entry &entry, TTransactionKind kind) const
    {
        if (kind != tkThreePartyPayment)
            Fail(entry.keyMark, "\"pay\" is for a three-party step: only its start waits for "
                                "the payment page.");
        PaymentPageEntry payment;
        // Lies parallel to PayKeys without its last key: "cvc" is at position 2 in both, so its
        // value lands in payment.cvc. Change the two lists together.
        std::string *const fields[] = {&payment.card,       &payment.expiry,  &payment.cvc,
                                       &payment.name,       &payment.country, &payment.county,
                                       &payment.settlement, &payment.street,  &payment.zipcode,
                                       &payment.narration,  &payment.email};
        for (const Entry &item : Mapping(entry, PayKeys)) {
            // Must be handled before the lookup below, because "cancel" has the position after the
            // last field pointer. Only the exact words "true" and "false" are taken, not YAML's
            // other spellings.
            if (item.key == "cancel") {
                const std::string text = Scalar(item);
                if (text != "true" && text != "false")
                    Fail(item.ValueMark(), "\"cancel\" is true or false.");
                payment.cancel = text == "true";
                continue;
            }
            const auto index =
                std::find(std::begin(PayKeys), std::end(PayKeys), item.key) - std::begin(PayKeys);
            *fields[index] = Value(item);
        }
        return payment;
    }

    std::string FFile;
    // Held by reference, so the overrides must outlive the reader; ParseScenario uses the reader
    // within a single expression.
    const Variables &FOverrides;
    Variables FDefined; // what a placeholder may name at the point being read
    // Mutable because Collect is called from const methods too, which add mistakes while leaving
    // the rest of the reader unchanged.
    mutable std::vector<std::string> FMistakes;
};

} // namespace

Scenario ParseScenario(const std::string &yaml, const std::string &file, const Variables &overrides)
{
    YAML::Node root;
    // Broken syntax leaves no tree to walk, so it is reported alone, in the same FILE:LINE:COLUMN
    // form that Fail writes.
    try {
        root = YAML::Load(yaml);
    } catch (const YAML::ParserException &error) {
        throw ScenarioError(file + ":" + std::to_string(error.mark.line + 1) + ":" +
                            std::to_string(error.mark.column + 1) +
                            ": Not valid YAML: " + error.msg + ".");
    }
    return ScenarioReader(file, overrides).Read(root);
}

std::string ReadRunFile(const std::string &path, const std::string &what)
{
    // Some systems let a folder be opened as a file and fail only on reading, so it is sorted out
    // first. A missing path is no folder and goes on to the open below, which reports it.
    if (std::filesystem::is_directory(path))
        throw ScenarioError("\"" + path + "\" is a folder, not a " + what + ".");
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    // Copying an empty file sets the fail bit on content, not on file, so it comes back as an
    // empty text and not as a read error.
    if (file)
        content << file.rdbuf();
    if (!file || file.bad())
        throw ScenarioError("Cannot read " + what + " \"" + path + "\": " + std::strerror(errno));
    return content.str();
}

Scenario LoadScenario(const std::string &path, const Variables &overrides)
{
    // The path serves twice more: it opens each message with a place, and its stem is the
    // scenario's name when the file gives none.
    return ParseScenario(ReadRunFile(path, "scenario file"), path, overrides);
}

} // namespace zkt::scenario
