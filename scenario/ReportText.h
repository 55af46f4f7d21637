#pragma once

#include "scenario/ScenarioRunner.h"

#include <string>
#include <string_view>

namespace zkt::scenario {

// "0.123 s": a duration as the lines and reports show it.
std::string SecondsText(double seconds);

// The texts joined by ", ".
template <class Texts>
std::string JoinedTexts(const Texts &texts)
{
    std::string joined;
    for (const auto &text : texts) {
        if (!joined.empty())
            joined += ", ";
        joined += text;
    }
    return joined;
}

// Text a report can hold whatever came over the wire: valid UTF-8 made only of
// characters XML allows, anything else replaced by U+FFFD, and LF line ends.
std::string ReportText(std::string_view bytes);

// An XML document as it travelled, indented for reading in UTF-8; a text that
// is no well-formed document comes back as ReportText.
std::string IndentedXml(std::string_view bytes);

// A step as the reports show it: its card data masked in every document,
// row table and text that can quote it, as the log masks it.
StepResult ReportedStep(StepResult step);

// Writes a report file whole; a failure throws Error naming the file.
void WriteReportFile(const std::string &path, const std::string &text);

} // namespace zkt::scenario
