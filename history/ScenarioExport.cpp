/*
 * Writes history entries as a YAML scenario that can be run again with fresh identifiers and test
 * card data. A first pass over the entries plans the rows to set and finds which answers later
 * steps depend on; a second pass writes the text. Two passes are needed because a step's capture
 * line depends on whether a later step uses its identifier. Entries must come in the order they
 * were sent, while HistoryStore::List returns the newest first.
 */
#include "history/ScenarioExport.h"

#include "core/Text.h"
#include "core/uTransformator.h"
#include "transaction/TransactionKindNames.h"

#include <cstdio>
#include <map>
#include <optional>

namespace zkt::history {

namespace {

constexpr const char *IdentifierRow = "tranz.azon";

// A double-quoted YAML scalar: every text reads back unchanged.
std::string Quoted(std::string_view text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        // Unsigned, so that bytes of UTF-8 letters, negative where char is signed, are not taken
        // for control characters. They pass unchanged, while a line break becomes \x0A.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// The variable a card data row stands for; none for other rows.
std::optional<std::string> CardVariable(std::string_view row)
{
    if (SameText(row, "kartyaszam"))
        return "card";
    if (SameText(row, "cvc2cvv2"))
        return "cvc";
    return std::nullopt;
}

// The identifier an entry's answer gave that its inputs did not carry.
std::string GivenIdentifier(const HistoryEntry &entry)
{
    const std::string answered = entry.answerRows.Value(IdentifierRow);
    // An identifier the step sent itself is no news, so it gives no capture.
    return answered != entry.inputs.Value(IdentifierRow) ? answered : std::string();
}

struct StepPlan {
    std::vector<std::pair<std::string, std::string>> settings; // row, value as written
    std::string capture;                                       // variable, when captured
};

} // namespace

std::string ScenarioYaml(const std::vector<HistoryEntry> &entries, const std::string &name)
{
    std::vector<StepPlan> plans(entries.size());
    // The identifier's value an earlier answer gave, and the step that gave it.
    std::map<std::string, std::size_t> givenBy;
    std::vector<std::string> variables(entries.size());
    int identifiers = 0;
    bool cardUsed = false, cvcUsed = false, expiryUsed = false;

    for (std::size_t i = 0; i < entries.size(); ++i) {
        const HistoryEntry &entry = entries[i];
        const auto kind = ParseTransactionKind(entry.kind);
        // An entry with an unknown kind has no defaults to compare with, so its rows are written
        // out in full.
        const NameValueList defaults = kind ? DefaultInputRows(*kind) : NameValueList();
        for (std::size_t r = 0; r < entry.inputs.Count(); ++r) {
            const std::string row(entry.inputs.Name(r));
            const std::string value(entry.inputs.ValueFromIndex(r));
            // Asked before anything else, so the recorded value of a card row never gets into the
            // scenario, not even when it equals a default.
            if (const auto card = CardVariable(row)) {
                (*card == "card" ? cardUsed : cvcUsed) = true;
                plans[i].settings.emplace_back(row, "${" + *card + "}");
                continue;
            }
            // The match is by value and not by row name, so an identifier is linked in whichever
            // input row it turns up. An empty value is never linked.
            if (const auto found = givenBy.find(value); !value.empty() && found != givenBy.end()) {
                std::string &variable = variables[found->second];
                // A variable gets its name at its first use, so an answer nobody refers to is not
                // captured. The names run id, id2, id3; later uses of the same answer share one.
                if (variable.empty())
                    variable = ++identifiers == 1 ? "id" : "id" + std::to_string(identifiers);
                plans[i].settings.emplace_back(row, "${" + variable + "}");
                continue;
            }
            // A row that still has its kind's default value is left out to keep the step short.
            if (const auto index = defaults.IndexOfName(row);
                index && defaults.ValueFromIndex(*index) == value)
                continue;
            plans[i].settings.emplace_back(row, value);
        }
        // Entered after the step's own inputs were looked up, so a step can only refer to answers
        // before it. If two answers give the same identifier, later steps refer to the latter.
        if (const std::string given = GivenIdentifier(entry); !given.empty())
            givenBy[given] = i;
        // The pay line written below names all three variables, so they must be defined even if no
        // input row held card data.
        if (kind == tkThreePartyPayment)
            cardUsed = cvcUsed = expiryUsed = true;
    }

    std::string ids;
    for (const auto &entry : entries)
        ids += (ids.empty() ? "" : ", ") + std::to_string(entry.id);
    std::string yaml = "# Written by zkt history scenario from the history entries " + ids + ".\n";
    yaml += "name: " + Quoted(name.empty() ? "History entries " + ids : name) + "\n";
    std::string vars;
    if (cardUsed)
        vars += std::string("card: ") + Quoted(ExportTestCard);
    if (cvcUsed)
        vars += std::string(vars.empty() ? "" : ", ") + "cvc: " + Quoted(ExportTestCvc);
    if (expiryUsed)
        vars += std::string(vars.empty() ? "" : ", ") + "expiry: " + Quoted(ExportTestExpiry);
    if (!vars.empty())
        yaml += "vars: { " + vars + " }\n";
    yaml += "steps:\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const HistoryEntry &entry = entries[i];
        yaml += "  - name: " + Quoted(entry.kind + ", history " + std::to_string(entry.id)) + "\n";
        yaml += "    kind: " + entry.kind + "\n";
        yaml += "    road: " + entry.road + "\n";
        if (!plans[i].settings.empty()) {
            yaml += "    set:\n";
            for (const auto &[row, value] : plans[i].settings)
                yaml += "      " + Quoted(row) + ": " + Quoted(value) + "\n";
        }
        if (!variables[i].empty())
            yaml += "    capture: { " + variables[i] + ": " + IdentifierRow + " }\n";
        if (entry.kind == TransactionKindName(tkThreePartyPayment))
            yaml += "    pay: { card: \"${card}\", expiry: \"${expiry}\", cvc: \"${cvc}\" }\n";
        // A failure is expected without its recorded reason. A cancelled entry, or a success
        // without codes, gets no expect line.
        if (entry.outcome == OutcomeFailure) {
            yaml += "    expect: { failure: \"/./\" }\n";
        } else if (entry.outcome == OutcomeSuccess && !entry.codes.empty()) {
            std::string codes;
            for (const auto &code : entry.codes)
                codes += (codes.empty() ? "" : ", ") + Quoted(code);
            yaml += "    expect: { messages: [" + codes + "] }\n";
        }
    }
    return yaml;
}

} // namespace zkt::history
