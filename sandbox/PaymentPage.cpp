/*
 * Serves the buyer's payment page: the card form, the result and the error messages.
 * ShowPaymentPage looks the payment up and shows the form while it is pending, otherwise its
 * outcome. The form carries the payment's key and language in hidden fields, which
 * SubmitPaymentPage reads back before it asks the bank to pay or cancel. The bank decides on the
 * change of state, and the code here turns its result into a page, an HTTP status and a summary
 * line. Addresses arrive in Windows-1250 and posted forms in UTF-8, so the two entry points read
 * their parameters differently.
 */
#include "sandbox/PaymentPage.h"

#include "core/CodePage.h"
#include "core/Error.h"
#include "core/Text.h"
#include "sandbox/BuyerFields.h"
#include "sandbox/MessageCodes.h"
#include "sandbox/PageTexts.h"
#include "sandbox/PaymentRules.h"
#include "xml/XmlNodes.h"

#include <algorithm>

namespace zkt::sandbox {

namespace {

// A parameter that is absent reads as an empty one, so callers cannot tell the two apart.
std::string Parameter(const PageParameters &parameters, std::string_view name)
{
    const auto found = parameters.find(std::string(name));
    return found == parameters.end() ? std::string() : found->second;
}

bool SafeText(std::string_view text)
{
    return IsValidUtf8(text) && std::none_of(text.begin(), text.end(), [](char c) {
               // The cast matters where char is signed: the bytes of an accented letter, such as
               // 0xC3 0xA9, would be negative there, fall below 0x20 and be refused as control
               // characters.
               const auto byte = static_cast<unsigned char>(c);
               return byte < 0x20 && c != '\t' && c != '\r' && c != '\n';
           });
}

// The heading is escaped here, but body is inserted as finished HTML; whoever builds it has to
// escape the values in it.
std::string Page(const PageTexts &t, std::string_view heading, const std::string &body)
{
    std::string html = "<!DOCTYPE html>\n<html lang=\"";
    html += t.language;
    html += "\"><head><meta charset=\"utf-8\"><title>ZAM Kosarix – ";
    html += HtmlEscape(heading);
    html += "</title><style>body{font-family:sans-serif;max-width:34em;margin:2em auto}"
            "label{display:block;margin-top:.6em}input{display:block}"
            "th{text-align:left;padding-right:1em}.error{color:#a00}</style></head>\n<body><h1>";
    html += HtmlEscape(heading);
    html += "</h1>\n";
    html += body;
    html += "</body></html>\n";
    return html;
}

// The label is one of the page's own texts and is written as it stands; the value comes from the
// payment and is escaped.
void Row(std::string &html, const char *label, std::string_view value)
{
    html += "<tr><th>";
    html += label;
    html += "</th><td>";
    html += HtmlEscape(value);
    html += "</td></tr>";
}

std::string PaymentTable(const PageTexts &t, const Payment &payment)
{
    std::string html = "<table>";
    Row(html, t.merchant, payment.posId);
    Row(html, t.transaction, payment.transactionId);
    Row(html, t.amount, FormatAmount(payment.amount) + " " + payment.currency);
    if (!payment.shopComment.empty())
        Row(html, t.comment, payment.shopComment);
    html += "</table>\n";
    return html;
}

void Hidden(std::string &html, const char *name, std::string_view value)
{
    html += "<input type=\"hidden\" name=\"";
    html += name;
    html += "\" value=\"";
    html += HtmlEscape(value);
    html += "\">";
}

void Field(std::string &html, const char *label, std::string_view name, std::string_view value,
           std::string_view autocomplete)
{
    html += "<label>";
    html += label;
    html += " <input name=\"";
    html += name;
    html += "\" value=\"";
    html += HtmlEscape(value);
    html += "\" autocomplete=\"";
    html += autocomplete;
    html += "\"></label>\n";
}

const char *RefusalText(const PageTexts &t, std::string_view code)
{
    if (code == MessageCode::BadCardNumber)
        return t.badCardNumber;
    if (code == MessageCode::BadExpiry)
        return t.badExpiry;
    if (code == MessageCode::CardExpired)
        return t.cardExpired;
    if (code == MessageCode::BadCvc)
        return t.badCvc;
    // Any other code falls through to the request for buyer data, so a new refusal code needs its
    // own branch to get its own text.
    return t.missingBuyerData;
}

PageAnswer FormPage(const PageTexts &t, const Payment &payment, const PageEntry &entry,
                    const std::vector<std::string_view> &refusals)
{
    std::string body = PaymentTable(t, payment);
    for (const auto code : refusals) {
        body += "<p class=\"error\">";
        body += RefusalText(t, code);
        body += "</p>\n";
    }
    body += "<form method=\"post\" action=\"/webshop/fizetes\" accept-charset=\"UTF-8\">";
    Hidden(body, "posId", payment.posId);
    Hidden(body, "azonosito", payment.transactionId);
    // The language of the texts is sent, not the code first asked for: a page opened with "de"
    // posts "en" and stays English after a refusal.
    Hidden(body, "nyelvkod", t.language);
    body += "\n";
    // Card data is never written back into the page.
    Field(body, t.cardNumber, "kartyaszam", "", "cc-number");
    Field(body, t.expiry, "lejarat", "", "cc-exp");
    Field(body, t.cvc, "cvc", "", "cc-csc");
    // Asks for just the buyer data this payment needs. needed, label and entered are member
    // pointers, so one table row links the payment's flag, the text and the value typed before,
    // which is filled in again after a refusal.
    for (const auto &field : BuyerFields())
        if (payment.*field.needed)
            Field(body, t.*field.label, field.formName, entry.*field.entered, field.autocomplete);
    // Both buttons share the name "muvelet", and the browser sends the value of the one pressed;
    // SubmitPaymentPage tells paying from cancelling by it.
    body += "<p><button type=\"submit\" name=\"muvelet\" value=\"fizetes\">";
    body += t.pay;
    body += "</button> <button type=\"submit\" name=\"muvelet\" value=\"megszakitas\">";
    body += t.cancel;
    body += "</button></p></form>\n";
    return {200, Page(t, t.title, body), ""};
}

PageAnswer OutcomePage(const PageTexts &t, const Payment &payment)
{
    // A two-stage payment that awaits closing is already authorised, so the buyer sees it as
    // approved, with its authorisation code.
    const bool approved =
        payment.state == PaymentState::Completed || payment.state == PaymentState::AwaitingClosing;
    // States without a heading of their own below, such as Cancelled and Credited, are shown as
    // already finished.
    const char *heading = t.closed;
    if (approved)
        heading = t.approved;
    else if (payment.state == PaymentState::Declined)
        heading = t.declined;
    else if (payment.state == PaymentState::BuyerCancelled)
        heading = t.buyerCancelled;
    else if (payment.state == PaymentState::TimedOut)
        heading = t.timedOut;
    std::string body = PaymentTable(t, payment);
    if (approved) {
        body += "<p>";
        body += t.authorizationCode;
        body += ": <strong>";
        body += HtmlEscape(payment.authorizationCode);
        body += "</strong></p>\n";
    }
    // Only web addresses become a link: a "javascript:" one would run in the page.
    const std::string_view back = payment.backUrl;
    if (back.starts_with("http://") || back.starts_with("https://")) {
        body += "<p><a href=\"";
        body += HtmlEscape(back);
        body += "\">";
        body += t.back;
        body += "</a></p>\n";
    }
    return {200, Page(t, heading, body), ""};
}

PageAnswer Message(const PageTexts &t, int status, const char *text)
{
    return {status, Page(t, text, ""), ""};
}

// An address or a form the page cannot read; which language was asked for
// is unknown then.
PageAnswer BadAddress()
{
    const PageTexts &t = PageTextsFor("hu");
    return Message(t, 400, t.badAddress);
}

} // namespace

void AddFormFields(std::string_view encoded, PageParameters &fields)
{
    const auto decoded = [](std::string_view text) {
        const auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '+') {
                // A plus sign stands for a space in form encoding; a real plus arrives as "%2B".
                out += ' ';
            } else if (text[i] == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 &&
                       digit(text[i + 2]) >= 0) {
                // "%23" gives 2 * 16 + 3 = 35, the character "#". The result is a raw byte whose
                // encoding is left to the caller. A percent sign without two hex digits after it,
                // as in "100%", is kept as it stands.
                out += static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2]));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    };
    while (!encoded.empty()) {
        // Pairs are split before decoding, so an encoded "%26" or "%3D" inside a value does not
        // split it. Without a further "&", find gives npos and min turns that into the rest of the
        // text.
        const std::size_t end = std::min(encoded.find('&'), encoded.size());
        const std::string_view pair = encoded.substr(0, end);
        if (!pair.empty()) {
            // The first "=" separates name and value: "a=b=c" gives "a" and "b=c", while a lone
            // "a" gets an empty value. The min calls keep substr within the pair.
            const std::size_t equals = std::min(pair.find('='), pair.size());
            fields.emplace(decoded(pair.substr(0, equals)),
                           decoded(pair.substr(std::min(equals + 1, pair.size()))));
        }
        // Skips the "&" too; after the last pair there is none, and min keeps the cut within the
        // text so that the loop ends.
        encoded.remove_prefix(std::min(end + 1, encoded.size()));
    }
}

PageAnswer ShowPaymentPage(SandboxBank &bank, const PageParameters &query)
{
    std::string posId, transactionId, languageCode;
    try {
        // The decoded parameters are still Windows-1250 bytes, the form in which the address is
        // composed. They are converted before the lookup, and bytes that cannot be converted give
        // the 400 page.
        posId = FromWindows1250(Parameter(query, "posId"));
        transactionId = FromWindows1250(Parameter(query, "azonosito"));
        languageCode = FromWindows1250(Parameter(query, "nyelvkod"));
    } catch (const Error &) {
        return BadAddress();
    }
    const PageTexts &t = PageTextsFor(languageCode);
    const auto payment = bank.FindPayment(posId, transactionId);
    PageAnswer answer;
    if (!payment)
        answer = Message(t, 404, t.unknown);
    else if (payment->state == PaymentState::Pending)
        answer = FormPage(t, *payment, {}, {});
    else
        answer = OutcomePage(t, *payment);
    answer.summary = "page " + posId + " " + transactionId +
                     (payment ? " " + payment->state : std::string(" unknown"));
    return answer;
}

PageAnswer SubmitPaymentPage(SandboxBank &bank, const PageParameters &form)
{
    // All values are checked before any is used, so a form with one unreadable value leaves the
    // payment untouched. The form asks for UTF-8, hence no conversion here.
    for (const auto &[name, value] : form)
        if (!SafeText(value))
            return BadAddress();
    const PageTexts &t = PageTextsFor(Parameter(form, "nyelvkod"));
    const std::string posId = Parameter(form, "posId");
    const std::string transactionId = Parameter(form, "azonosito");

    PageResult result;
    PageEntry entry;
    // Cancelling reads no card or buyer data. Any other value of "muvelet", or none, is taken as
    // an attempt to pay.
    if (Parameter(form, "muvelet") == "megszakitas") {
        result = bank.CancelOnPage(posId, transactionId);
    } else {
        entry.cardNumber = Parameter(form, "kartyaszam");
        entry.expiry = Parameter(form, "lejarat");
        entry.cvc = Parameter(form, "cvc");
        for (const auto &field : BuyerFields())
            entry.*field.entered = Parameter(form, field.formName);
        result = bank.PayOnPage(posId, transactionId, entry);
    }

    PageAnswer answer;
    switch (result.status) {
    case PageResult::NotFound:
        answer = Message(t, 404, t.unknown);
        break;
    case PageResult::Refused:
        // The form comes back with the refusal texts and the buyer data already typed, while the
        // card fields are empty. FormPage sets 200, so the status is replaced afterwards.
        answer = FormPage(t, result.payment, entry, result.refusals);
        answer.status = 422;
        break;
    // The payment was settled before this form arrived, for example by a second browser window;
    // the buyer sees the state it already reached.
    case PageResult::NotPending:
        answer = OutcomePage(t, result.payment);
        answer.status = 409;
        break;
    case PageResult::Finished:
        answer = OutcomePage(t, result.payment);
        break;
    }
    // With NotFound the summary does not read result.payment, as there is no payment behind it.
    // Card data stays out of the summary.
    answer.summary =
        "page " + posId + " " + transactionId + " " +
        (result.status == PageResult::NotFound ? std::string("unknown") : result.payment.state);
    return answer;
}

} // namespace zkt::sandbox
