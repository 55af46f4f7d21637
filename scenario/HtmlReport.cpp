/*
 * Renders a run as a single HTML string that each helper appends to in page order. HtmlReport
 * writes the head, the summary and one section per scenario, and Step writes one collapsible block
 * per step. Step works on the masked copy from ReportedStep and keeps the original result just to
 * read which encoding a document declared. Short values go through Escaped, while documents are
 * cleaned or indented first and then escaped in Document. Tags are opened and closed by hand, so
 * an early return must close what it has opened.
 */
#include "scenario/HtmlReport.h"

#include "core/Text.h"
#include "scenario/ReportText.h"
#include "transaction/TransactionKindNames.h"
#include "xml/XmlNodes.h"

#include <cctype>

namespace zkt::scenario {

namespace {

// Step and HtmlReport write these class names into the markup. Step uses the text of StatusName as
// the class of its details element, so the passed, failed and skipped selectors must keep matching
// those texts or the colours are lost.
constexpr const char *Style = R"css(
body{font:14px/1.4 sans-serif;margin:1.5em auto;max-width:70em;color:#222;padding:0 1em}
h1{font-size:1.5em;margin:0 0 .2em}
h2{font-size:1.2em;margin:1.6em 0 .4em;border-bottom:1px solid #ccc;padding-bottom:.2em}
h2 small{font-weight:normal;color:#666;margin-left:.6em}
h4{margin:.8em 0 .3em}
.summary{padding:.5em .8em;border-radius:4px;font-weight:bold}
.summary.passed{background:#e3f4e1;color:#1d5e1a}
.summary.failed{background:#fbe3e1;color:#8a1c12}
details{border:1px solid #ddd;border-radius:4px;margin:.3em 0;padding:.2em .6em}
details[open]{padding-bottom:.6em}
summary{cursor:pointer;font-weight:bold}
summary .meta{font-weight:normal;color:#555;margin-left:.6em}
.passed>summary .mark{color:#1d7a1a}
.failed>summary .mark{color:#b3261e}
.skipped>summary{color:#888}
ul.unmet{background:#fbe3e1;border-left:4px solid #b3261e;padding:.4em .6em .4em 2em;margin:.5em 0}
.note{background:#f3f3f3;padding:.3em .6em}
.columns{display:flex;gap:2em;flex-wrap:wrap}
table{border-collapse:collapse;font-size:13px}
th,td{text-align:left;vertical-align:top;padding:.1em .8em .1em 0;border-bottom:1px solid #eee}
th{font-weight:600;color:#444}
tr.unmet th,tr.unmet td{background:#fbe3e1;color:#8a1c12}
h4 .encoding{font-weight:normal;color:#666;font-size:.85em;margin-left:.5em}
code,pre{font-family:"DejaVu Sans Mono",monospace}
pre{background:#f6f8fa;border:1px solid #e1e4e8;padding:.6em;overflow:auto;max-height:30em;
white-space:pre-wrap;word-break:break-all;font-size:12px}
)css";

// ReportText runs first because it turns arbitrary bytes into well-formed text; HtmlEscape then
// handles the characters that mean something in markup.
std::string Escaped(std::string_view text)
{
    return HtmlEscape(ReportText(text));
}

// Whether an unmet expectation concerns the row: its line starts with the
// row's name.
bool Unmet(std::string_view row, const std::vector<std::string> &unmet)
{
    // The size test keeps line[row.size()] inside the line and asks for some text after the colon.
    // For a row AB, the line "AB: x" matches, while "ABC: x" fails on the colon and "AB:" on the
    // size.
    for (const auto &line : unmet)
        if (line.size() > row.size() + 1 && line.starts_with(row) && line[row.size()] == ':')
            return true;
    return false;
}

// Rows are read by index, so a name that occurs twice gets two table rows, and both are marked
// when a line names it. Without unmet lines, as for the inputs, no row is marked. The title goes
// in unescaped and has to be a plain literal.
void RowsTable(std::string &html, const char *title, const NameValueList &rows,
               const std::vector<std::string> &unmet = {})
{
    html += "<div><h4>";
    html += title;
    html += "</h4><table>";
    for (std::size_t i = 0; i < rows.Count(); ++i)
        html += std::string(Unmet(rows.Name(i), unmet) ? "<tr class=\"unmet\">" : "<tr>") + "<th>" +
                Escaped(rows.Name(i)) + "</th><td>" + Escaped(rows.ValueFromIndex(i)) +
                "</td></tr>";
    html += "</table></div>";
}

// The encoding a document came in, as its XML declaration names it; XML
// without one is UTF-8.
std::string DeclaredEncoding(std::string_view document)
{
    // Nothing may precede the declaration, not even a space; otherwise the document counts as
    // having none.
    if (!document.starts_with("<?xml"))
        return "UTF-8";
    // Without a closing "?>" find gives npos, and the whole document is searched.
    const std::string_view declaration = document.substr(0, document.find("?>"));
    const auto name = declaration.find("encoding");
    // Searching from the word encoding on skips the quotes of the version before it. If the word
    // is missing, the search starts at npos and finds nothing, so the check below covers both
    // cases.
    const auto open = declaration.find_first_of("\"'", name);
    if (name == std::string_view::npos || open == std::string_view::npos)
        return "UTF-8";
    // The value ends at the same kind of quote that opened it, so encoding='iso-8859-2' gives
    // ISO-8859-2 once upper-cased.
    const auto close = declaration.find(declaration[open], open + 1);
    if (close == std::string_view::npos)
        return "UTF-8";
    std::string encoding(declaration.substr(open + 1, close - open - 1));
    // toupper is undefined for negative values, which a plain char above 0x7F can have, hence the
    // cast to unsigned char.
    for (char &c : encoding)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return encoding;
}

// A document as it is shown, labelled with the encoding of the one that travelled.
void Document(std::string &html, const char *title, const std::string &text,
              const std::string &travelled)
{
    // A document that was not exchanged leaves no heading and no empty box. The text must already
    // have been through ReportText or IndentedXml, since here it is just escaped for HTML.
    if (text.empty())
        return;
    html += "<h4>";
    html += title;
    html += "<span class=\"encoding\">" + HtmlEscape(DeclaredEncoding(travelled)) +
            "</span></h4><pre>" + HtmlEscape(text) + "</pre>";
}

// Writes the summary line first and then, for a step that ran, its unmet lines, payment page,
// codes, tables and documents.
void Step(std::string &html, const StepResult &result)
{
    // Everything displayed below comes from this masked copy, not from result.
    const StepResult step = ReportedStep(result);
    const std::string status(StatusName(step.status));
    const char *mark = step.status == StepStatus::Passed   ? "✓"
                       : step.status == StepStatus::Failed ? "✗"
                                                           : "–";
    html += "<details class=\"" + status + "\"";
    // Failed steps start unfolded, so the reader sees the problem without a click.
    if (step.status == StepStatus::Failed)
        html += " open";
    html += "><summary><span class=\"mark\">";
    html += mark;
    html += "</span> " + Escaped(step.Title()) + "<span class=\"meta\">" +
            Escaped(TransactionKindName(step.kind)) + " · " + Escaped(RoadName(step.road));
    // A skipped step has no time, codes or documents to show, so its block is closed here: the
    // meta span, the summary and the details.
    if (step.status == StepStatus::Skipped) {
        html += " · skipped</span></summary></details>\n";
        return;
    }
    html += " · " + SecondsText(step.seconds);
    if (!step.codes.empty())
        html += " · " + Escaped(JoinedTexts(step.codes));
    html += "</span></summary>\n";

    if (!step.unmet.empty()) {
        html += "<ul class=\"unmet\">";
        for (const auto &line : step.unmet)
            html += "<li>" + Escaped(line) + "</li>";
        html += "</ul>\n";
    }
    if (!step.pageAddress.empty())
        html += "<p class=\"note\">Payment page: <code>" + Escaped(step.pageAddress) + "</code>" +
                (step.pageNote.empty() ? "" : "<br>" + Escaped(step.pageNote)) + "</p>\n";
    html += "<p>Message codes: <strong>" +
            (step.codes.empty() ? std::string("none") : Escaped(JoinedTexts(step.codes))) +
            "</strong>";
    // The record count is meaningful just for a query that got an answer.
    if (step.kind == tkTransactionQuery && !step.outcome.failure)
        html += " · records: " + std::to_string(step.outcome.recordCount);
    for (const auto &[name, value] : step.captured)
        html +=
            " · captured <code>" + Escaped(name) + "</code> = <code>" + Escaped(value) + "</code>";
    html += "</p>\n<div class=\"columns\">";
    RowsTable(html, "Inputs", step.inputs);
    // After a failed call the answer table is left out, while the inputs and any documents still
    // appear.
    if (!step.outcome.failure)
        RowsTable(html, "Answer rows", step.outcome.rows, step.unmet);
    html += "</div>\n";
    // This outcome is unmasked and may be used just as the last argument of Document, which takes
    // the encoding name from it. The shown SOAP text cannot supply that name, because IndentedXml
    // writes its output as UTF-8.
    const SendOutcome &outcome = result.outcome;
    Document(html, "Start document", ReportText(step.outcome.startDocument), outcome.startDocument);
    Document(html, "Answer document", ReportText(step.outcome.answerDocument),
             outcome.answerDocument);
    Document(html, "SOAP request", IndentedXml(step.outcome.soapRequest), outcome.soapRequest);
    Document(html, "SOAP response", IndentedXml(step.outcome.soapResponse), outcome.soapResponse);
    html += "</details>\n";
}

} // namespace

std::string HtmlReport(const std::vector<ScenarioResult> &results)
{
    const RunTotals totals = Totals(results);
    // A skipped step also makes the run count as failed: with two steps passed and one skipped,
    // the page says failed. JsonReport uses the same rule.
    const bool passed = totals.failed == 0 && totals.skipped == 0;
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<title>zkt run – ";
    html += passed ? "passed" : "failed";
    html += "</title><style>";
    html += Style;
    html += "</style></head>\n<body><h1>zkt run</h1>\n<p class=\"summary ";
    html += passed ? "passed" : "failed";
    html += "\">" + Escaped(SummaryLine(results)) + "</p>\n";
    for (const auto &scenario : results) {
        html += "<section><h2>";
        // The mark follows the scenario's own result, so one failed scenario leaves the marks of
        // the others alone.
        html += scenario.Passed() ? "✓ " : "✗ ";
        html += Escaped(scenario.name) + "<small>" + Escaped(scenario.file) + " · " +
                SecondsText(scenario.seconds) + "</small></h2>\n";
        for (const auto &step : scenario.steps)
            Step(html, step);
        html += "</section>\n";
    }
    html += "</body></html>\n";
    return html;
}

} // namespace zkt::scenario
