/*
 * Builds the run as a libxml2 tree and serialises it at the end, so escaping is left to the
 * library. JUnitReport creates the root and one suite per scenario, SetCounts puts the same count
 * attributes on both levels, and AddTestCase adds the steps. All text enters the tree through
 * SetAttribute and AddElement, which pass it through ReportText because XML cannot hold every byte
 * a server may send. RawExchangeText masks its step itself and can be called on its own.
 */
#include "scenario/JUnitReport.h"

#include "scenario/ReportText.h"
#include "xml/XmlParse.h"

namespace zkt::scenario {

namespace {

// JUnit times are plain seconds.
std::string Seconds(double seconds)
{
    // Cuts the " s" that SecondsText ends with, so "1.250 s" becomes "1.250". A change of that
    // suffix has to be made here too.
    std::string text = SecondsText(seconds);
    return text.substr(0, text.size() - 2);
}

// libxml2 copies the value, so the temporary string from ReportText may end with the statement.
void SetAttribute(xmlNode *node, const char *name, const std::string &value)
{
    xmlNewProp(node, ToXml(name), ToXml(ReportText(value).c_str()));
}

// The new node belongs to its parent's document and must not be freed by the caller. Empty text
// adds no text child.
xmlNode *AddElement(xmlNode *parent, const char *name, const std::string &text = {})
{
    // xmlNewTextChild escapes the text, unlike xmlNewChild.
    return xmlNewTextChild(parent, nullptr, ToXml(name),
                           text.empty() ? nullptr : ToXml(ReportText(text).c_str()));
}

// A test is a step, not a scenario. Errors stay at 0 because a failed call is reported as a
// failure too, told apart by its type attribute.
void SetCounts(xmlNode *node, const RunTotals &totals)
{
    SetAttribute(node, "tests", std::to_string(totals.steps));
    SetAttribute(node, "failures", std::to_string(totals.failed));
    SetAttribute(node, "errors", "0");
    SetAttribute(node, "skipped", std::to_string(totals.skipped));
    SetAttribute(node, "time", Seconds(totals.seconds));
}

void AddTestCase(xmlNode *suite, const ScenarioResult &scenario, const StepResult &result)
{
    const StepResult step = ReportedStep(result);
    xmlNode *testCase = AddElement(suite, "testcase");
    SetAttribute(testCase, "name", step.Title());
    SetAttribute(testCase, "classname", scenario.name);
    SetAttribute(testCase, "file", scenario.file);
    SetAttribute(testCase, "time", Seconds(step.seconds));
    // A skipped case ends here, without failure or system-out.
    if (step.status == StepStatus::Skipped) {
        SetAttribute(AddElement(testCase, "skipped"), "message", "not run after a failed step");
        return;
    }
    if (step.status == StepStatus::Failed) {
        // The element text holds every unmet line and the page's note, while the message attribute
        // takes just the first unmet line, or stays empty when there is none.
        std::string details;
        for (const auto &line : step.unmet)
            details += line + "\n";
        if (!step.pageNote.empty())
            details += step.pageNote + "\n";
        xmlNode *failure = AddElement(testCase, "failure", details);
        SetAttribute(failure, "message", step.unmet.empty() ? std::string() : step.unmet.front());
        // The type is "call" when the exchange itself failed and "expectation" when an answer came
        // but did not match.
        SetAttribute(failure, "type", step.outcome.failure ? "call" : "expectation");
    }
    // The original result is passed on because RawExchangeText does its own masking.
    AddElement(testCase, "system-out", RawExchangeText(result));
}

} // namespace

std::string RawExchangeText(const StepResult &result)
{
    const StepResult step = ReportedStep(result);
    std::string text;
    // An empty document gets no title line. Since the title has just been added, text.back() has a
    // character to read, and the check below ensures that the next title starts on a new line.
    const auto section = [&text](const char *title, const std::string &content) {
        if (content.empty())
            return;
        text += std::string("--- ") + title + " ---\n" + content;
        if (text.back() != '\n')
            text += "\n";
    };
    section("start document", ReportText(step.outcome.startDocument));
    section("answer document", ReportText(step.outcome.answerDocument));
    section("SOAP request", IndentedXml(step.outcome.soapRequest));
    section("SOAP response", IndentedXml(step.outcome.soapResponse));
    return text;
}

std::string JUnitReport(const std::vector<ScenarioResult> &results)
{
    const XmlDocPtr document(xmlNewDoc(ToXml("1.0")));
    xmlNode *root = xmlNewNode(nullptr, ToXml("testsuites"));
    // From here the document owns the root and everything added below it, and XmlDocPtr frees them
    // together.
    xmlDocSetRootElement(document.get(), root);
    SetAttribute(root, "name", "zkt run");
    SetCounts(root, Totals(results));
    for (const auto &scenario : results) {
        xmlNode *suite = AddElement(root, "testsuite");
        SetAttribute(suite, "name", scenario.name);
        SetAttribute(suite, "file", scenario.file);
        // Wrapping one scenario in a list lets Totals count a suite the same way as the whole run.
        SetCounts(suite, Totals({scenario}));
        for (const auto &step : scenario.steps)
            AddTestCase(suite, scenario, step);
    }
    return ReportText(SerialiseXml(document.get(), "UTF-8", true));
}

} // namespace zkt::scenario
