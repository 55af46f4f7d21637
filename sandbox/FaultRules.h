#pragma once

#include "core/Error.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zkt::sandbox {

// A faults file that cannot be used; the message names the file, the line
// and the column, and says what is wrong.
class FaultsFileError : public Error {
  public:
    using Error::Error;
};

// What a rule does to the call it acts on. A delay goes with any other
// action; every other action answers in the bank's stead, so the call never
// reaches the bank.
struct FaultAction {
    enum class Kind {
        None,       // the bank answers, after the delay
        HttpStatus, // that HTTP status with a plain-text body
        Fault,      // a SOAP fault (Server) with text as its faultstring
        Reset,      // the connection is reset, nothing answered
        Empty,      // the connection is closed, nothing answered
        Malformed,  // 200 text/xml with an envelope cut short
        Message,    // the answer carries the message code text and nothing else
    };
    Kind kind = Kind::None;
    std::chrono::milliseconds delay{0};
    int httpStatus = 0;
    std::string text;
};

// What a rule does, for the request log and the journal: "reset",
// "http_status 503", "delay_ms 2000, message ELUTASITVA"…
std::string DescribeAction(const FaultAction &action);

// What a rule may match of a SOAP call: the operation, the template (arg0 of
// a start, the kind's template on the merchant road), the POS and the amount
// (from the start document or the typed arguments).
struct CallFacts {
    std::string_view operation = {};
    std::string_view templateName = {};
    std::string posId = {};
    std::string amount = {};
    bool answersWithCodes = false;
};

struct FaultRule {
    std::string label; // its name, or "#2 (line 4)": the second rule, at line 4
    std::optional<std::string> operation;
    std::optional<std::string> templateName;
    std::optional<std::string> posId;
    std::optional<std::int64_t> amount; // hundredths
    std::uint64_t every = 1;
    // Acts on its first this many calls it would act on, then passes them over.
    std::optional<std::uint64_t> times;
    FaultAction action;
};

// The rules of a faults file: a YAML list of rules, each with "match" (all
// of its fields optional) and "do"; the first rule whose match fits a call
// acts on it. A rule may say "times: N" beside them. Thread-safe: the only
// state is each rule's count of the calls it matched, for "every", and of the
// calls it acted on, for "times" and the page of what the sandbox holds.
class FaultRules {
  public:
    // Reads a faults file (an empty one has no rules); throws FaultsFileError,
    // which says why a file cannot be read.
    static std::shared_ptr<const FaultRules> Load(const std::string &path);
    // The same from the file's text; file is the name used in messages.
    static std::shared_ptr<const FaultRules> Parse(std::string_view yaml, const std::string &file);

    explicit FaultRules(std::vector<FaultRule> rules);

    // The rule that acts on the call, counting it for every rule tried up to
    // that one; nullptr when none acts.
    const FaultRule *Acting(const CallFacts &call) const;

    // Some rule matches on the POS or the amount, which a start carries in
    // its document: only then is the document read for the facts.
    bool NeedsPaymentFacts() const { return FNeedsPaymentFacts; }
    std::size_t Count() const { return FRules.size(); }
    const std::vector<FaultRule> &Rules() const { return FRules; }
    // How many calls the rule at index has acted on.
    std::uint64_t Acted(std::size_t index) const
    {
        return FActed[index].load(std::memory_order_relaxed);
    }

  private:
    std::vector<FaultRule> FRules;
    std::unique_ptr<std::atomic<std::uint64_t>[]> FMatched;
    std::unique_ptr<std::atomic<std::uint64_t>[]> FActed;
    bool FNeedsPaymentFacts = false;
};

// --delay MS[:JITTER]: every SOAP answer waits MS milliseconds, give or take
// up to JITTER.
struct AnswerDelay {
    std::chrono::milliseconds base{0};
    std::chrono::milliseconds jitter{0};

    // This answer's wait, drawn anew each time.
    std::chrono::milliseconds Draw() const;
};

// Reads "MS" or "MS:JITTER" (whole milliseconds, the jitter at most MS);
// nullopt for anything else.
std::optional<AnswerDelay> ParseAnswerDelay(std::string_view text);

} // namespace zkt::sandbox
