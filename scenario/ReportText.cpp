/*
 * Prepares what the reports print and writes them to disk. ReportedStep comes first and masks card
 * data in a copy of the step; the masked texts then go through ReportText, which makes any bytes
 * valid UTF-8 that XML may hold, or through IndentedXml, which also lays out XML. DecodeOne and
 * IsXmlCharacter do the checking behind ReportText.
 */
#include "scenario/ReportText.h"

#include "core/Error.h"
#include "transaction/CardDataMasking.h"
#include "xml/XmlParse.h"

#include <libxml/parser.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace zkt::scenario {

namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";

// The characters XML 1.0 allows: of the control characters below 0x20 just tab, line feed and
// carriage return, and no surrogates.
bool IsXmlCharacter(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the well-formed UTF-8 sequence at the start of bytes and its
// character; 0 when there is none.
std::size_t DecodeOne(std::string_view bytes, char32_t &character)
{
    // Bytes are read as unsigned so the masks and shifts work on 0 to 255. The view must not be
    // empty, which the loop in ReportText ensures.
    const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // The smallest character that needs this length. Anything below it is an overlong form and is
    // refused: C0 80 decodes to 0, which is under 0x80.
    char32_t minimum = 0;
    if (lead < 0x80) {
        character = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, character = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, character = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, character = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (bytes.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        // Each further byte adds six bits: C3 A9 starts with 3, and 3 shifted by six plus 0x29
        // gives 0xE9. When 0 is returned, character may hold a partial value and must be ignored.
        character = (character << 6) | (byte(i) & 0x3F);
    }
    const bool surrogate = character >= 0xD800 && character <= 0xDFFF;
    return character < minimum || surrogate || character > 0x10FFFF ? 0 : length;
}

} // namespace

std::string SecondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

std::string ReportText(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        char32_t character = 0;
        const std::size_t length = DecodeOne(bytes, character);
        // Just one byte is dropped, so decoding resumes at the next one and a valid character
        // after a broken sequence survives.
        if (length == 0) {
            text += Replacement;
            bytes.remove_prefix(1);
            continue;
        }
        // The carriage return of a CR LF pair is dropped and the line feed follows in the next
        // round; a lone one is kept.
        const bool lineEnd = character == '\r' && bytes.size() > 1 && bytes[1] == '\n';
        if (!lineEnd)
            text += IsXmlCharacter(character) ? bytes.substr(0, length) : Replacement;
        bytes.remove_prefix(length);
    }
    return text;
}

std::string IndentedXml(std::string_view bytes)
{
    try {
        // Blank text nodes are dropped while parsing, because libxml2 does not indent elements
        // that contain text. Bytes that do not parse are shown as they came, through ReportText.
        const XmlDocPtr document = ParseXml(bytes, XML_PARSE_NOBLANKS);
        return ReportText(SerialiseXml(document.get(), "UTF-8", true));
    } catch (const Error &) {
        return ReportText(bytes);
    }
}

// Takes the step by value, so the caller's original keeps its unmasked documents.
StepResult ReportedStep(StepResult step)
{
    step.inputs = MaskedCardRows(std::move(step.inputs));
    step.outcome.rows = MaskedCardRows(std::move(step.outcome.rows));
    // A failure, and so an unmet line, may quote what was sent; so may a page.
    for (std::string *text :
         {&step.outcome.startDocument, &step.outcome.answerDocument, &step.outcome.soapRequest,
          &step.outcome.soapResponse, &step.pageNote})
        *text = MaskedCardData(*text);
    if (step.outcome.failure)
        step.outcome.failure = MaskedCardData(*step.outcome.failure);
    for (auto &line : step.unmet)
        line = MaskedCardData(line);
    return step;
}

void WriteReportFile(const std::string &path, const std::string &text)
{
    // Binary mode keeps line ends as they are in text.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file)
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so a full disk shows up in the check below; the destructor would
    // drop that error silently. Each step runs just if the one before succeeded.
    if (file)
        file.close();
    if (!file)
        throw Error("Cannot write the report \"" + path + "\": " + std::strerror(errno));
}

} // namespace zkt::scenario
