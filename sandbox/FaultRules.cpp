/*
 * Reads a faults file into rules and picks the rule that acts on a call. Load fetches the text and
 * Parse hands its YAML to a RulesReader, which checks each key and value and throws a
 * FaultsFileError with the place of the first mistake, so that matching later deals only with
 * valid rules. At run time Acting walks the rules in file order and keeps two counters for each,
 * shared by the threads that serve calls. The answer delay at the end is separate: it has its own
 * parser and shares only the upper limit for waits with the rules.
 */
#include "sandbox/FaultRules.h"

#include "sandbox/PaymentRules.h"
#include "sandbox/ServiceOperations.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zkt::sandbox {

namespace {

using Kind = FaultAction::Kind;

// The readers below test for most of these keys by name and leave the rest to a final else: "do"
// in a rule, "every" in a match, and "reset", "empty" and "malformed" in an action. A key added
// here without a branch of its own would be taken for one of those.
constexpr std::string_view RuleKeys[] = {"name", "match", "do", "times"};
constexpr std::string_view MatchKeys[] = {"operation", "template", "posId", "amount", "every"};
constexpr std::string_view ActionKeys[] = {"delay_ms", "http_status", "fault",  "reset",
                                           "empty",    "malformed",   "message"};
// Longer waits are a mistake in the file rather than a slow bank.
constexpr long long MaxDelayMs = 10 * 60 * 1000;

std::string Listed(std::span<const std::string_view> names)
{
    std::string text;
    for (const auto name : names)
        text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

// An operation that both services offer is listed once, so the error message that shows these
// names does not repeat it.
std::vector<std::string_view> OperationNames()
{
    std::vector<std::string_view> names;
    for (const auto operations : {MWAccessOperations(), KosarixOperations()})
        for (const auto &operation : operations)
            if (std::find(names.begin(), names.end(), operation.name) == names.end())
                names.push_back(operation.name);
    return names;
}

// Looks in both services, since a rule names an operation without saying which service it belongs
// to. When both know the name, the MWAccess entry is the one returned.
const ServiceOperation *AnyOperation(std::string_view name)
{
    const auto *operation = FindOperation(MWAccessOperations(), name);
    return operation ? operation : FindOperation(KosarixOperations(), name);
}

// Turns the YAML tree into FaultRule values. Read goes down through ReadRule to ReadMatch and
// ReadAction, and these take their keys from Mapping and their values from Text, Whole or True.
// The first mistake ends the reading through Fail; no partial list of rules is returned.
class RulesReader {
  public:
    explicit RulesReader(std::string file) : FFile(std::move(file)) {}

    std::vector<FaultRule> Read(const YAML::Node &root)
    {
        std::vector<FaultRule> rules;
        if (!root || root.IsNull())
            return rules; // an empty file: no faults
        if (!root.IsSequence())
            Fail(root.Mark(), "A faults file is a list of rules, each a mapping with \"match\" "
                              "and \"do\".");
        for (const auto &node : root)
            rules.push_back(ReadRule(node, rules.size() + 1));
        return rules;
    }

    [[noreturn]] void Fail(const YAML::Mark &mark, const std::string &reason) const
    {
        const int line = mark.is_null() ? 1 : mark.line + 1;
        const int column = mark.is_null() ? 1 : mark.column + 1;
        throw FaultsFileError(FFile + ":" + std::to_string(line) + ":" + std::to_string(column) +
                              ": " + reason);
    }

  private:
    // A key of a mapping with its value and where the key stands: an empty
    // value has no place of its own.
    struct Entry {
        std::string key;
        YAML::Mark keyMark;
        YAML::Node value;
    };
    using Entries = std::vector<Entry>;

    // The keys of a mapping, each one of keys and none twice.
    Entries Mapping(const YAML::Node &node, std::string_view what,
                    std::span<const std::string_view> keys) const
    {
        if (!node.IsMap())
            Fail(node.Mark(),
                 std::string(what) + " is a mapping with the keys " + Listed(keys) + ".");
        Entries entries;
        for (const auto &pair : node) {
            // A key that is itself a list or a mapping becomes empty text, which is in none of the
            // key lists, so it is refused as unknown.
            const std::string key = pair.first.IsScalar() ? pair.first.Scalar() : std::string();
            if (std::find(keys.begin(), keys.end(), key) == keys.end())
                Fail(pair.first.Mark(), "Unknown key \"" + key + "\" in " + std::string(what) +
                                            "; the keys are: " + Listed(keys) + ".");
            // yaml-cpp keeps both entries of a repeated key, so the repetition has to be found
            // here, or the later value would quietly replace the earlier one.
            for (const auto &earlier : entries)
                if (earlier.key == key)
                    Fail(pair.first.Mark(), "\"" + key + "\" is given twice.");
            entries.push_back({key, pair.first.Mark(), pair.second});
        }
        return entries;
    }

    std::string Text(const Entry &entry) const
    {
        const auto &[key, keyMark, value] = entry;
        // Null is tested before the scalar check because it is no scalar either and deserves the
        // more helpful message: "posId: #12" reads as an empty value followed by a comment. A
        // quoted empty string is a scalar and passes.
        if (value.IsNull())
            Fail(keyMark, "\"" + key +
                              "\" needs a value (quote a value that starts with "
                              "#: in YAML it begins a comment).");
        if (!value.IsScalar())
            Fail(value.Mark(), "\"" + key + "\" needs a single value.");
        return value.Scalar();
    }

    long long Whole(const Entry &entry, long long least, long long most) const
    {
        const auto &[key, keyMark, value] = entry;
        const std::string text = Text(entry);
        long long number = 0;
        // from_chars stops at the first character that does not fit and still reports success, so
        // the end is compared as well: "5s" reads 5 but stops before the "s" and is refused. A
        // leading blank or plus sign is refused too.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc() || end != text.data() + text.size() || number < least ||
            number > most)
            Fail(value.Mark(), "\"" + key + "\" is a whole number from " + std::to_string(least) +
                                   " to " + std::to_string(most) + ", not \"" + text + "\".");
        return number;
    }

    void True(const Entry &entry) const
    {
        // The text is compared as written, so "false", "yes" and "True" are all errors; an action
        // is switched off by leaving out its key.
        if (Text(entry) != "true")
            Fail(entry.value.Mark(), "\"" + entry.key + "\" is \"true\" or left out.");
    }

    FaultRule ReadRule(const YAML::Node &node, std::size_t number) const
    {
        FaultRule rule;
        // The default label is set before the keys are read, so that "name" can replace it
        // wherever it stands in the rule.
        rule.label =
            "#" + std::to_string(number) + " (line " + std::to_string(node.Mark().line + 1) + ")";
        // Kept aside until all keys are read, because "do" may stand before "match" in the file
        // and ReadAction needs the operation that "match" sets.
        std::optional<YAML::Node> action;
        for (const Entry &entry : Mapping(node, "A rule", RuleKeys)) {
            if (entry.key == "name")
                rule.label = Text(entry);
            else if (entry.key == "match")
                ReadMatch(entry.value, rule);
            else if (entry.key == "times")
                rule.times = static_cast<std::uint64_t>(Whole(entry, 1, 1000000));
            else
                action = entry.value;
        }
        if (!action)
            Fail(node.Mark(), "The rule has no \"do\": what it does to the calls it matches.");
        ReadAction(*action, rule);
        return rule;
    }

    void ReadMatch(const YAML::Node &node, FaultRule &rule) const
    {
        if (node.IsNull())
            return; // "match:" alone matches every call
        // Each key fills one optional field, and a field left out stays unset, which Matches takes
        // as fitting any call. Names are checked against the known operations and templates here,
        // so a typing error is reported at load instead of giving a rule that never acts.
        for (const Entry &entry : Mapping(node, "\"match\"", MatchKeys)) {
            const auto &[key, keyMark, value] = entry;
            const std::string text = Text(entry);
            if (key == "operation") {
                if (!AnyOperation(text))
                    Fail(value.Mark(), "No operation \"" + text + "\"; the operations are: " +
                                           Listed(OperationNames()) + ".");
                rule.operation = text;
            } else if (key == "template") {
                if (std::find(TemplateNames.begin(), TemplateNames.end(), text) ==
                    TemplateNames.end())
                    Fail(value.Mark(), "No template \"" + text +
                                           "\"; the templates are: " + Listed(TemplateNames) + ".");
                rule.templateName = text;
            } else if (key == "posId") {
                rule.posId = text;
            } else if (key == "amount") {
                // Held in hundredths, so 12.50 becomes 1250 and later comparisons are between
                // whole numbers.
                rule.amount = ParseAmount(text);
                if (!rule.amount)
                    Fail(value.Mark(), "\"amount\" is an amount with at most two decimals, such "
                                       "as 2500 or 12.50, not \"" +
                                           text + "\".");
            } else {
                rule.every = static_cast<std::uint64_t>(Whole(entry, 1, 1000000));
            }
        }
    }

    void ReadAction(const YAML::Node &node, FaultRule &rule) const
    {
        FaultAction &action = rule.action;
        // The first key other than "delay_ms", kept to refuse a second one and to name both in the
        // message. "delay_ms" skips that check, so it goes with "reset" in either order, while
        // "reset" with "empty" fails.
        std::string actionKey;
        for (const Entry &entry : Mapping(node, "\"do\"", ActionKeys)) {
            const auto &[key, keyMark, value] = entry;
            if (key == "delay_ms") {
                action.delay = std::chrono::milliseconds(Whole(entry, 0, MaxDelayMs));
                continue;
            }
            if (!actionKey.empty())
                Fail(value.Mark(), "\"" + key + "\" and \"" + actionKey +
                                       "\" in one rule: a rule does one thing, with or without "
                                       "delay_ms.");
            actionKey = key;
            if (key == "http_status") {
                action.kind = Kind::HttpStatus;
                action.httpStatus = static_cast<int>(Whole(entry, 200, 599));
            } else if (key == "fault") {
                action.kind = Kind::Fault;
                action.text = Text(entry);
            } else if (key == "message") {
                action.kind = Kind::Message;
                action.text = Text(entry);
                if (action.text.empty() ||
                    !std::all_of(action.text.begin(), action.text.end(), [](char c) {
                        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
                    }))
                    Fail(value.Mark(), "\"message\" is a message code in capitals, such as "
                                       "ELUTASITVA, not \"" +
                                           action.text + "\".");
                // Refused here because Matches would never let such a rule act. The lookup finds
                // an entry, as ReadMatch has already accepted the name.
                if (rule.operation && !AnyOperation(*rule.operation)->answersWithCodes)
                    Fail(value.Mark(),
                         "The answer of " + *rule.operation + " carries no message codes.");
            } else {
                True(entry);
                action.kind = key == "reset"   ? Kind::Reset
                              : key == "empty" ? Kind::Empty
                                               : Kind::Malformed;
            }
        }
        // A "do" with only "delay_ms" also leaves actionKey empty, but it is valid: the kind stays
        // None and the bank answers after the wait.
        if (actionKey.empty() && node.size() == 0)
            Fail(node.Mark(), "\"do\" is empty; it takes " + Listed(ActionKeys) + ".");
    }

    std::string FFile;
};

// All fields that are set must fit; a rule with none of them set fits every call its action can
// answer.
bool Matches(const FaultRule &rule, const CallFacts &call)
{
    if (rule.operation && *rule.operation != call.operation)
        return false;
    if (rule.templateName && *rule.templateName != call.templateName)
        return false;
    if (rule.posId && *rule.posId != call.posId)
        return false;
    // Compared as parsed amounts, not as text. A call whose amount does not parse gives an empty
    // optional, which differs from the amount of any rule that names one.
    if (rule.amount && ParseAmount(call.amount) != rule.amount)
        return false;
    // A message code needs an answer that carries one.
    return rule.action.kind != Kind::Message || call.answersWithCodes;
}

} // namespace

std::shared_ptr<const FaultRules> FaultRules::Parse(std::string_view yaml, const std::string &file)
{
    YAML::Node root;
    try {
        root = YAML::Load(std::string(yaml));
    } catch (const YAML::ParserException &error) {
        // Turns the parser's own exception into a FaultsFileError, so a caller has one type to
        // handle for a bad file. Fail never returns, so root is loaded once this block is passed.
        RulesReader(file).Fail(error.mark, "Not valid YAML: " + error.msg + ".");
    }
    return std::make_shared<const FaultRules>(RulesReader(file).Read(root));
}

std::shared_ptr<const FaultRules> FaultRules::Load(const std::string &path)
{
    std::error_code error;
    // Tested first because on Linux a folder can be opened for reading and fails only at the first
    // read.
    if (std::filesystem::is_directory(path, error))
        throw FaultsFileError(path + ": cannot be read: it is a folder.");
    // Cleared so that an error left by an earlier call is not given as the reason this file cannot
    // be opened.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw FaultsFileError(path + ": cannot be read: " +
                              (errno != 0 ? std::strerror(errno) : "unknown reason") + ".");
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        throw FaultsFileError(path + ": cannot be read: " + std::strerror(errno) + ".");
    return Parse(text, path);
}

// The counters share their index with FRules and start at zero. Their size is read from FRules,
// not from the parameter, which has been moved from by then; this relies on FRules being declared
// before them in the class.
FaultRules::FaultRules(std::vector<FaultRule> rules)
    : FRules(std::move(rules)),
      FMatched(std::make_unique<std::atomic<std::uint64_t>[]>(FRules.size())),
      FActed(std::make_unique<std::atomic<std::uint64_t>[]>(FRules.size()))
{
    FNeedsPaymentFacts = std::any_of(FRules.begin(), FRules.end(), [](const FaultRule &rule) {
        return rule.posId.has_value() || rule.amount.has_value();
    });
}

const FaultRule *FaultRules::Acting(const CallFacts &call) const
{
    for (std::size_t i = 0; i < FRules.size(); ++i) {
        const FaultRule &rule = FRules[i];
        if (!Matches(rule, call))
            continue;
        // fetch_add returns the count before this call, hence the + 1. With every = 3 the rule is
        // due on its 3rd, 6th and 9th matching call; on the others the call goes on to later
        // rules. The count also rises when the rule is already spent, but not when an earlier rule
        // has acted.
        if ((FMatched[i].fetch_add(1, std::memory_order_relaxed) + 1) % rule.every != 0)
            continue;
        // Spent: the call goes on to the rules after it.
        if (rule.times && FActed[i].load(std::memory_order_relaxed) >= *rule.times)
            continue;
        FActed[i].fetch_add(1, std::memory_order_relaxed);
        // Points into FRules, so it is valid only as long as this FaultRules object lives.
        return &rule;
    }
    return nullptr;
}

std::string DescribeAction(const FaultAction &action)
{
    std::string text;
    if (action.delay.count() > 0)
        text = "delay_ms " + std::to_string(action.delay.count());
    // Puts a comma only between parts, so a delay of 2000 with a reset gives "delay_ms 2000,
    // reset" and a reset alone gives "reset". An action of kind None without a delay gives empty
    // text.
    const auto add = [&text](const std::string &part) {
        text += (text.empty() ? "" : ", ") + part;
    };
    switch (action.kind) {
    case Kind::None:
        break;
    case Kind::HttpStatus:
        add("http_status " + std::to_string(action.httpStatus));
        break;
    case Kind::Fault:
        add("fault");
        break;
    case Kind::Reset:
        add("reset");
        break;
    case Kind::Empty:
        add("empty");
        break;
    case Kind::Malformed:
        add("malformed");
        break;
    case Kind::Message:
        add("message " + action.text);
        break;
    }
    return text;
}

std::chrono::milliseconds AnswerDelay::Draw() const
{
    if (jitter.count() == 0)
        return base;
    // One generator for each thread, seeded on first use, so that threads can draw at the same
    // time without a lock.
    thread_local std::minstd_rand generator{std::random_device{}()};
    std::uniform_int_distribution<long long> offset(-jitter.count(), jitter.count());
    // A base of 200 with a jitter of 50 gives waits from 150 to 250, both included. The result
    // cannot be negative as long as the jitter is at most the base, which ParseAnswerDelay sees
    // to.
    return base + std::chrono::milliseconds(offset(generator));
}

std::optional<AnswerDelay> ParseAnswerDelay(std::string_view text)
{
    const auto whole = [](std::string_view digits) -> std::optional<long long> {
        long long number = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
            number < 0 || number > MaxDelayMs)
            return std::nullopt;
        return number;
    };
    const auto colon = text.find(':');
    // Without a colon, find gives npos and substr takes the whole text, so "200" is a base with no
    // jitter. "200:" is refused for its empty jitter, "50:200" for a jitter above the base, and
    // "1:2:3" because the second number stops at a colon.
    const auto base = whole(text.substr(0, colon));
    const auto jitter =
        colon == std::string_view::npos ? std::optional(0LL) : whole(text.substr(colon + 1));
    if (!base || !jitter || *jitter > *base)
        return std::nullopt;
    return AnswerDelay{std::chrono::milliseconds(*base), std::chrono::milliseconds(*jitter)};
}

} // namespace zkt::sandbox
