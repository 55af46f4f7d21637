/*
 * Builds one HTML page from the bank's recent payments, the fault rules and the request journal.
 * ShowOverviewPage fetches the payments once and passes the same list to the waiting and the full
 * table, so the two agree with each other. Each section function appends its heading and table to
 * the shared html string, or a short sentence when it has nothing to list. Values are escaped
 * where they are written into a cell, so the helpers that format them return plain text.
 */
#include "sandbox/OverviewPage.h"

#include "core/CodePage.h"
#include "core/Error.h"
#include "core/uTransformator.h"
#include "sandbox/PaymentRules.h"
#include "sandbox/SandboxServer.h"
#include "xml/XmlNodes.h"

#include <cstdio>
#include <initializer_list>

namespace zkt::sandbox {

namespace {

constexpr std::string_view Style =
    "body{font-family:sans-serif;margin:1.5em}table{border-collapse:collapse;margin-bottom:1.5em}"
    "th,td{text-align:left;padding:.2em .7em;border-bottom:1px solid #ddd;vertical-align:top}"
    "td.number{text-align:right}pre{white-space:pre-wrap;word-break:break-all;max-width:90em;"
    "background:#f6f6f6;padding:.5em}.none{color:#777}";

// tag is written as it stands and must be a literal such as "th" or "td"; the values are escaped
// here, so callers pass them raw.
void Cells(std::string &html, const char *tag, std::initializer_list<std::string_view> values)
{
    html += "<tr>";
    for (const auto value : values) {
        html += '<';
        html += tag;
        html += '>';
        html += HtmlEscape(value);
        html += "</";
        html += tag;
        html += '>';
    }
    html += "</tr>\n";
}

std::string Amount(const Payment &payment)
{
    return FormatAmount(payment.amount) + " " + payment.currency;
}

// Any kind other than tkThreePartyPayment is shown as two-party.
std::string KindName(const Payment &payment)
{
    return payment.kind == tkThreePartyPayment ? "three-party" : "two-party";
}

std::string Duration(std::int64_t microseconds)
{
    char text[32];
    // Below one second the time is shown in milliseconds, from there on in seconds: 1500 gives
    // "1.5 ms" and 2345678 gives "2.346 s". Both forms fit the buffer, and snprintf would cut a
    // longer one.
    if (microseconds < 1000000)
        std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(microseconds) / 1000.0);
    else
        std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(microseconds) / 1e6);
    return text;
}

// The payment page's address as the tool composes it; none when an id has
// no Windows-1250 form.
std::optional<std::string> PaymentPageLink(const Payment &payment)
{
    try {
        std::string link = std::string(PaymentPagePath) + "?posId=" + UrlEncode(payment.posId) +
                           "&azonosito=" + UrlEncode(payment.transactionId);
        // Hungarian is what the payment page uses without a code, so "hu" is left out; "en" adds
        // "&nyelvkod=en".
        if (payment.languageCode != "hu")
            link += "&nyelvkod=" + UrlEncode(payment.languageCode);
        return link;
    } catch (const Error &) {
        // One payment without a link must not cost the whole page, so the error ends here and
        // Waiting leaves that cell empty.
        return std::nullopt;
    }
}

void Waiting(std::string &html, const std::vector<Payment> &payments)
{
    // The pointers lead into payments, which the caller keeps unchanged while this runs.
    // Collecting them first gives the count for the heading before any row is written.
    std::vector<const Payment *> waiting;
    for (const auto &payment : payments)
        if (payment.state == PaymentState::Pending)
            waiting.push_back(&payment);
    html += "<h2>Waiting for their payment page (" + std::to_string(waiting.size()) + ")</h2>\n";
    if (waiting.empty()) {
        html += "<p class=\"none\">No three-party payment is waiting.</p>\n";
        return;
    }
    html += "<table id=\"waiting\">\n";
    Cells(html, "th", {"Started", "POS", "Transaction id", "Amount", "Payment page"});
    for (const Payment *payment : waiting) {
        html += "<tr>";
        // The braces make a list of std::string copies that lives until the loop ends, so the
        // temporary from Amount can be used by reference.
        for (const auto &value :
             {payment->startTime, payment->posId, payment->transactionId, Amount(*payment)})
            html += "<td>" + HtmlEscape(value) + "</td>";
        const auto link = PaymentPageLink(*payment);
        // The address is escaped too, as it holds an "&" between its parameters and stands in an
        // attribute.
        html += link ? "<td><a href=\"" + HtmlEscape(*link) + "\">pay or cancel</a></td>"
                     : std::string("<td></td>");
        html += "</tr>\n";
    }
    html += "</table>\n";
}

void Payments(std::string &html, const std::vector<Payment> &payments)
{
    html += "<h2>Payments (" + std::to_string(payments.size());
    // A list as long as the limit may have been cut, so the heading then reads "Payments (200, the
    // newest)"; a shorter one shows just its count.
    if (payments.size() == static_cast<std::size_t>(OverviewPaymentLimit))
        html += ", the newest";
    html += ")</h2>\n";
    if (payments.empty()) {
        html += "<p class=\"none\">No payment yet.</p>\n";
        return;
    }
    html += "<table id=\"payments\">\n";
    Cells(html, "th",
          {"Time", "POS", "Transaction id", "Kind", "State", "Amount", "Card", "Authorisation"});
    // Cells takes string views, and some of them look into temporaries from KindName and Amount.
    // Those live until the call returns, so Cells must not keep the views.
    for (const auto &p : payments)
        Cells(html, "td",
              {p.startTime, p.posId, p.transactionId, KindName(p), p.state, Amount(p),
               p.maskedCardNumber, p.authorizationCode});
    html += "</table>\n";
}

void Journal(std::string &html, const std::vector<JournalEntry> &entries)
{
    html += "<h2>Last requests (" + std::to_string(entries.size()) + ", newest first)</h2>\n";
    if (entries.empty()) {
        html += "<p class=\"none\">No request yet.</p>\n";
        return;
    }
    html += "<table id=\"journal\">\n";
    Cells(html, "th",
          {"Time", "Request", "Operation", "Outcome", "Duration", "Rule", "Request and answer"});
    for (const auto &entry : entries) {
        html += "<tr>";
        // The outcome cell joins status and summary: 200 with "overview" gives "200 overview", and
        // status 0 without a summary gives "-".
        for (const auto &value :
             {entry.time, entry.method + " " + entry.path, entry.operation,
              // A reset or an empty answer had no status.
              (entry.status == 0 ? std::string("-") : std::to_string(entry.status)) +
                  (entry.summary.empty() ? "" : " " + entry.summary),
              Duration(entry.durationMicroseconds), entry.rule})
            html += "<td>" + HtmlEscape(value) + "</td>";
        html += "<td>";
        // The folded block is written when at least one of the two texts exists; the other then
        // shows as an empty pre.
        if (!entry.request.empty() || !entry.answer.empty()) {
            html += "<details><summary>show</summary><pre>" + HtmlEscape(entry.request) +
                    "</pre><pre>" + HtmlEscape(entry.answer) + "</pre></details>";
        }
        html += "</td></tr>\n";
    }
    html += "</table>\n";
}

void Rules(std::string &html, const FaultRules *rules)
{
    // No rules object counts the same as an empty one. The return below also covers the null case,
    // so rules can be dereferenced in the loop.
    const std::size_t count = rules ? rules->Count() : 0;
    html += "<h2>Fault rules in force (" + std::to_string(count) + ")</h2>\n";
    if (count == 0) {
        html += "<p class=\"none\">No rule: the bank answers every call.</p>\n";
        return;
    }
    html += "<table id=\"rules\">\n";
    Cells(html, "th", {"Rule", "Does", "Acted on"});
    for (std::size_t i = 0; i < count; ++i) {
        const FaultRule &rule = rules->Rules()[i];
        const std::string acted = std::to_string(rules->Acted(i));
        // A rule with a limit shows its progress, such as "2 of 5"; one without a limit shows just
        // how often it acted.
        Cells(html, "td",
              {rule.label, DescribeAction(rule.action),
               rule.times ? acted + " of " + std::to_string(*rule.times) : acted});
    }
    html += "</table>\n";
}

} // namespace

PageAnswer ShowOverviewPage(SandboxBank &bank, const RequestJournal &journal,
                            const FaultRules *rules)
{
    const std::vector<Payment> payments = bank.RecentPayments(OverviewPaymentLimit);
    // The empty "data:," icon keeps browsers from asking the server for a favicon of their own
    // accord.
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<title>zkt-sandbox</title><link rel=\"icon\" href=\"data:,\"><style>";
    html += Style;
    html += "</style></head>\n<body><h1>zkt-sandbox</h1>\n<p>What this sandbox holds. Card numbers "
            "show their first six and last four digits; reload the page to see what came since."
            "</p>\n";
    Waiting(html, payments);
    Payments(html, payments);
    Rules(html, rules);
    Journal(html, journal.Newest());
    html += "</body></html>\n";
    return {200, std::move(html), "overview"};
}

} // namespace zkt::sandbox
