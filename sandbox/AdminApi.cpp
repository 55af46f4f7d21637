/*
 * Answers the sandbox's admin requests in JSON. HandleAdmin cuts the prefix off the path and picks
 * a handler by route and method; Journal and Count read the request journal through the same
 * JournalFilter, while Rules reads or swaps the fault rules through the functions in AdminTarget.
 * The replies, refusals included, are built by JsonReply. HandleAdmin does not check who is
 * asking: the caller has to ask AdminAdmitted first and send AdminForbidden when it says no.
 */
#include "sandbox/AdminApi.h"

#include "core/Version.h"
#include "sandbox/PaymentPage.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace zkt::sandbox {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char *JsonContentType = "application/json";
// The trailing blank belongs to the prefix, so that what follows it is the bare token.
constexpr std::string_view AdminToken = "Bearer ";

HttpReply JsonReply(int status, const Json &body)
{
    return MakeReply(status, JsonContentType, body.dump() + "\n");
}

HttpReply ErrorReply(int status, const std::string &reason)
{
    return JsonReply(status, Json{{"error", reason}});
}

// The delay is written apart from the kind, since a rule may both wait and act: a 200 ms delay
// with an HTTP status 503 gives {"delay_ms":200,"http_status":503}. No delay and kind None give
// {}.
Json ActionJson(const FaultAction &action)
{
    using Kind = FaultAction::Kind;
    // Made an object at once, because a default Json is null and an action without fields would be
    // written as null.
    Json json = Json::object();
    if (action.delay.count() > 0)
        json["delay_ms"] = action.delay.count();
    switch (action.kind) {
    case Kind::None:
        break;
    case Kind::HttpStatus:
        json["http_status"] = action.httpStatus;
        break;
    case Kind::Fault:
        json["fault"] = action.text;
        break;
    case Kind::Message:
        json["message"] = action.text;
        break;
    case Kind::Reset:
        json["reset"] = true;
        break;
    case Kind::Empty:
        json["empty"] = true;
        break;
    case Kind::Malformed:
        json["malformed"] = true;
        break;
    }
    return json;
}

// The rules in the faults file's form, each with how often it acted.
Json RulesJson(const FaultRules *rules)
{
    Json list = Json::array();
    if (!rules)
        return Json{{"rules", list}};
    // The index ties each rule to its counter: Rules()[i] and Acted(i) have to mean the same rule.
    for (std::size_t i = 0; i < rules->Count(); ++i) {
        const FaultRule &rule = rules->Rules()[i];
        Json match = Json::object();
        if (rule.operation)
            match["operation"] = *rule.operation;
        if (rule.templateName)
            match["template"] = *rule.templateName;
        if (rule.posId)
            match["posId"] = *rule.posId;
        // The amount is held in hundredths and written with two decimals, digit by digit, so that
        // a zero after the point is kept: 1205 gives "12" + "." + "0" + "5", that is "12.05".
        if (rule.amount)
            match["amount"] = std::to_string(*rule.amount / 100) + "." +
                              std::to_string(*rule.amount % 100 / 10) +
                              std::to_string(*rule.amount % 10);
        if (rule.every != 1)
            match["every"] = rule.every;
        Json json{{"name", rule.label}, {"match", match}, {"do", ActionJson(rule.action)}};
        // Present only for a rule with a limit, whereas "acted" is written for every rule, also at
        // 0.
        if (rule.times)
            json["times"] = *rule.times;
        json["acted"] = rules->Acted(i);
        list.push_back(std::move(json));
    }
    return Json{{"rules", list}};
}

// The fields a journal query or a count asks for; empty ones match anything.
struct JournalFilter {
    std::string operation;
    std::string templateName;
    std::string posId;
    std::string outcome;

    // All given fields must match. The first three compare whole and with case, but outcome looks
    // for a part of the text, so "Fail" also finds "PaymentFailed".
    bool Matches(const JournalEntry &entry) const
    {
        return (operation.empty() || entry.operation == operation) &&
               (templateName.empty() || entry.templateName == templateName) &&
               (posId.empty() || entry.posId == posId) &&
               (outcome.empty() || entry.outcome.find(outcome) != std::string::npos);
    }
};

// A missing parameter and an empty one look the same to the caller, so "posId=" filters nothing
// and "limit=" sets no limit.
std::string Parameter(const PageParameters &parameters, const std::string &name)
{
    const auto found = parameters.find(name);
    return found == parameters.end() ? std::string() : found->second;
}

// The duration is divided as a double to keep fractions of a millisecond: 1500 microseconds become
// 1.5.
Json EntryJson(const JournalEntry &entry)
{
    return Json{{"id", entry.id},
                {"time", entry.time},
                {"operation", entry.operation},
                {"template", entry.templateName},
                {"posId", entry.posId},
                {"outcome", entry.outcome},
                {"http_status", entry.status},
                {"duration_ms", static_cast<double>(entry.durationMicroseconds) / 1000.0},
                {"rule", entry.rule},
                {"request", entry.request},
                {"response", entry.answer}};
}

HttpReply Journal(const HttpRequest &request, AdminTarget &target)
{
    PageParameters parameters;
    AddFormFields(request.query, parameters);
    const JournalFilter filter{Parameter(parameters, "operation"),
                               Parameter(parameters, "template"), Parameter(parameters, "posId"),
                               Parameter(parameters, "outcome")};
    // Stands for no limit when the query gives none.
    std::size_t limit = SIZE_MAX;
    if (const std::string text = Parameter(parameters, "limit"); !text.empty()) {
        // The end has to be checked as well, since from_chars accepts "10x" as 10 and stops at the
        // x. A minus sign or a number too large for size_t sets the error.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
        if (error != std::errc() || end != text.data() + text.size())
            return ErrorReply(400, "limit is a whole number, not \"" + text + "\".");
    }
    Json requests = Json::array();
    // The limit counts matching entries, not those looked at: with limit 3 and five matches, the
    // first three in Newest's order are returned. A limit of 0 gives an empty list.
    for (const JournalEntry &entry : target.journal.Newest())
        if (requests.size() < limit && filter.Matches(entry))
            requests.push_back(EntryJson(entry));
    return JsonReply(200, Json{{"requests", requests}});
}

HttpReply Count(const HttpRequest &request, AdminTarget &target)
{
    // With exceptions turned off, text that is not JSON, an empty body among it, comes back as a
    // discarded value and is answered with 400.
    const Json body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return ErrorReply(400, "The body is a JSON object with any of operation, template and "
                               "posId.");
    JournalFilter filter;
    for (const auto &[key, value] : body.items()) {
        // An unknown key is refused rather than skipped: a misspelled one would otherwise drop its
        // condition and count too much. The body {} sets no condition and counts every entry
        // Newest gives.
        std::string *field = key == "operation"  ? &filter.operation
                             : key == "template" ? &filter.templateName
                             : key == "posId"    ? &filter.posId
                             : key == "outcome"  ? &filter.outcome
                                                 : nullptr;
        if (!field || !value.is_string())
            return ErrorReply(400, "\"" + key +
                                       "\" is not one of operation, template, posId and "
                                       "outcome with a text value.");
        *field = value.get<std::string>();
    }
    std::size_t count = 0;
    for (const JournalEntry &entry : target.journal.Newest())
        count += filter.Matches(entry) ? 1 : 0;
    return JsonReply(200, Json{{"count", count}});
}

// Whatever the method, the answer shows the rules in force afterwards, so GET needs no branch of
// its own.
HttpReply Rules(const HttpRequest &request, AdminTarget &target)
{
    if (request.method == "PUT") {
        try {
            // Parse runs before replaceRules is called, so a text it refuses leaves the present
            // rules in place.
            target.replaceRules(FaultRules::Parse(request.body, "rules"));
        } catch (const FaultsFileError &error) {
            return ErrorReply(400, error.what());
        }
    } else if (request.method == "DELETE") {
        // Null means no rules, which RulesJson writes as an empty list.
        target.replaceRules(nullptr);
    }
    // The temporary shared_ptr lives until the whole expression is done, which keeps the rules
    // alive while RulesJson reads them, even if they are replaced meanwhile.
    return JsonReply(200, RulesJson(target.rules().get()));
}

// Cuts the program name and its blank, 12 characters, off the version line. The name passed to
// VersionLine and Program have to change together.
std::string VersionOnly()
{
    constexpr std::string_view Program = "zkt-sandbox ";
    return VersionLine("zkt-sandbox").substr(Program.size());
}

} // namespace

bool AdminAdmitted(const HttpRequest &request, std::string_view token)
{
    const std::string_view from = request.remoteAddress;
    // The last form is how an IPv6 socket that also takes IPv4 reports 127.0.0.1.
    if (from == "127.0.0.1" || from == "::1" || from == "::ffff:127.0.0.1")
        return true;
    const std::string_view authorization = request.Header("Authorization");
    // The test for an empty token is needed: with none set, a header of just "Bearer " would
    // compare equal to it.
    return !token.empty() && authorization.starts_with(AdminToken) &&
           authorization.substr(AdminToken.size()) == token;
}

HttpReply AdminForbidden()
{
    HttpReply reply = ErrorReply(403, "The admin API answers this machine only, or a request "
                                      "with \"Authorization: Bearer\" and the --admin-token.");
    reply.ending = HttpReply::Ending::Close;
    return reply;
}

HttpReply HandleAdmin(const HttpRequest &request, AdminTarget &target)
{
    // Only the prefix's length is cut, nothing is compared, so the caller must pass paths that
    // begin with it: "/__admin/health" leaves "health". A shorter path makes substr throw.
    const std::string_view route = request.path.substr(AdminPrefix.size());
    const std::string_view method = request.method;
    // The uptime comes from the steady clock, so setting the system time does not shift it; it is
    // cut to whole seconds, 90.7 to 90.
    if (route == "health" && method == "GET")
        return JsonReply(200,
                         Json{{"status", "ok"},
                              {"version", VersionOnly()},
                              {"uptime_s", std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::steady_clock::now() - target.started)
                                               .count()}});
    if (route == "journal" && method == "GET")
        return Journal(request, target);
    if (route == "journal" && method == "DELETE") {
        target.journal.Clear();
        return JsonReply(200, Json{{"requests", Json::array()}});
    }
    if (route == "requests/count" && method == "POST")
        return Count(request, target);
    // Other methods are turned away here, because Rules would treat them like GET.
    if (route == "rules" && (method == "GET" || method == "PUT" || method == "DELETE"))
        return Rules(request, target);
    if (route == "reset" && method == "POST") {
        try {
            target.reset();
        } catch (const FaultsFileError &error) {
            // A 500 and not the 400 of a refused PUT: the fault is in the sandbox's own faults
            // file, not in the request.
            return ErrorReply(500, error.what());
        }
        return JsonReply(200, Json{{"status", "ok"}});
    }
    // A known route with a method it does not take ends here too, so PUT health gets 404.
    return ErrorReply(404, "The admin API has GET health, GET and DELETE journal, POST "
                           "requests/count, GET, PUT and DELETE rules and POST reset.");
}

} // namespace zkt::sandbox
