/*
 * Plays the buyer on the payment page: fetch it, find the card form, fill it in and post it back.
 * VisitPaymentPage drives the steps. CardForm picks the form out of the HTML with regular
 * expressions, FormAddress works out where to post, and FilledIn merges the buyer's entry with the
 * values the page supplied. The parsing fits simple markup with lower-case tags and double-quoted
 * attributes, not HTML in general. No state is kept between visits.
 */
#include "scenario/PaymentPageBuyer.h"

#include "services/WebPageClient.h"

#include <map>
#include <optional>
#include <regex>

namespace zkt::scenario {

namespace {

// The parts of the page's form a browser uses to submit it.
struct PageForm {
    std::string action;
    FormFields inputs; // every input with its name and its value as shown
};

// Works in a single pass and does not look again at what it has replaced, so "&amp;lt;" becomes
// "&lt;" and not "<". Entities outside the table are copied as they are.
std::string HtmlUnescaped(const std::string &text)
{
    static const std::pair<const char *, const char *> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    std::string result;
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto &[entity, character] : entities) {
            if (text.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
                result += character;
                i += std::char_traits<char>::length(entity);
                replaced = true;
                break;
            }
        }
        if (!replaced)
            result += text[i++];
    }
    return result;
}

// Picks up just name="value" pairs with double quotes; an attribute without a value is left out.
// If a name is repeated, the last value counts.
std::map<std::string, std::string> Attributes(const std::string &tag)
{
    static const std::regex attribute(R"re(([A-Za-z-]+)="([^"]*)")re");
    std::map<std::string, std::string> attributes;
    for (std::sregex_iterator it(tag.begin(), tag.end(), attribute), end; it != end; ++it)
        attributes[(*it)[1]] = HtmlUnescaped((*it)[2]);
    return attributes;
}

// The card form of the page; none while the page shows anything else.
std::optional<PageForm> CardForm(const std::string &html)
{
    static const std::regex formTag(R"re(<form\b[^>]*>)re");
    static const std::regex inputTag(R"re(<input\b[^>]*>)re");
    std::smatch form;
    // Just the first form on the page is considered.
    if (!std::regex_search(html, form, formTag))
        return std::nullopt;
    PageForm result;
    // A form without an action gives an empty string here, which FormAddress resolves to the page
    // itself.
    result.action = Attributes(form.str())["action"];
    const std::string rest = form.suffix().str();
    // Inputs after the closing tag belong to something else. If the tag is missing, the rest of
    // the page is searched.
    const std::string body = rest.substr(0, rest.find("</form>"));
    bool hasCardNumber = false;
    for (std::sregex_iterator it(body.begin(), body.end(), inputTag), end; it != end; ++it) {
        auto attributes = Attributes(it->str());
        // As in a browser, an input without a name is not submitted.
        if (attributes["name"].empty())
            continue;
        // The card number field is what identifies the card form; a form without it counts as no
        // form at all.
        hasCardNumber = hasCardNumber || attributes["name"] == "kartyaszam";
        result.inputs.emplace_back(attributes["name"], attributes["value"]);
    }
    if (!hasCardNumber)
        return std::nullopt;
    return result;
}

// The expression must have a capture group, since the text is taken from the first one.
std::vector<std::string> ElementTexts(const std::string &html, const std::regex &element)
{
    std::vector<std::string> texts;
    for (std::sregex_iterator it(html.begin(), html.end(), element), end; it != end; ++it)
        texts.push_back(HtmlUnescaped((*it)[1]));
    return texts;
}

// The action resolved against the page's address, as a browser does for the
// forms this page has: absolute, rooted at the server, or the page itself.
std::string FormAddress(const std::string &pageAddress, const std::string &action)
{
    if (action.empty())
        return pageAddress.substr(0, pageAddress.find('?'));
    if (action.starts_with("http://") || action.starts_with("https://"))
        return action;
    const auto authority = pageAddress.find("://");
    const auto path =
        authority == std::string::npos ? std::string::npos : pageAddress.find('/', authority + 3);
    const std::string origin = pageAddress.substr(0, path);
    return action.starts_with("/") ? origin + action : origin + "/" + action;
}

// Goes through the page's inputs in their order. Those the buyer types get the entry's value, and
// the rest, such as hidden fields, return with the value the page gave them. An entry value the
// page has no input for is not sent.
FormFields FilledIn(const PageForm &form, const PaymentPageEntry &entry, bool cancel)
{
    // The map points into entry, which outlives it, so no text is copied until a field is filled.
    const std::map<std::string, const std::string *> typed = {
        {"kartyaszam", &entry.card},
        {"lejarat", &entry.expiry},
        {"cvc", &entry.cvc},
        {"nev", &entry.name},
        {"orszag", &entry.country},
        {"megye", &entry.county},
        {"telepules", &entry.settlement},
        {"utcaHazszam", &entry.street},
        {"iranyitoszam", &entry.zipcode},
        {"kozlemeny", &entry.narration},
        {"mailCim", &entry.email},
    };
    FormFields fields;
    for (const auto &[name, value] : form.inputs) {
        const auto found = typed.find(name);
        fields.emplace_back(name, found == typed.end() ? value : *found->second);
    }
    // The button pressed travels as a field of its own.
    fields.emplace_back("muvelet", cancel ? "megszakitas" : "fizetes");
    return fields;
}

} // namespace

PageVisit VisitPaymentPage(const std::string &pageAddress, const PaymentPageEntry &entry)
{
    static const std::regex heading(R"re(<h1>([^<]*)</h1>)re");
    static const std::regex error(R"re(<p class="error">([^<]*)</p>)re");

    PageVisit visit;
    const WebPage page = GetWebPage(pageAddress);
    const auto form = page.status == 200 ? CardForm(page.body) : std::nullopt;
    // Nothing has been posted yet, so the visit stays NotShown with status 0, whatever the page's
    // own status was, and the caller can look again later.
    if (!form)
        return visit;

    const std::string address = FormAddress(pageAddress, form->action);
    const WebPage answer = PostWebForm(address, FilledIn(*form, entry, entry.cancel));
    visit.status = answer.status;
    // A refusal needs both status 422 and the card form shown again. Any other answer ends up as
    // Submitted, with its status and headings kept for the caller.
    const auto refusedForm = answer.status == 422 ? CardForm(answer.body) : std::nullopt;
    if (!refusedForm) {
        visit.outcome = PageVisit::Submitted;
        visit.texts = ElementTexts(answer.body, heading);
        return visit;
    }
    visit.outcome = PageVisit::Refused;
    visit.texts = ElementTexts(answer.body, error);
    // The cancel is built from the form in the refusal, so it carries the values the page gave
    // last. Its answer is ignored, and the visit keeps the status and error texts of the refusal.
    PostWebForm(address, FilledIn(*refusedForm, entry, true));
    return visit;
}

} // namespace zkt::scenario
