#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zkt {

// Names in the catalogue, the grids and the INI file compare like the names of
// Windows profile files: letters without regard to case.
bool SameText(std::string_view a, std::string_view b);

bool IsValidUtf8(std::string_view text);

// Whether part occurs in text, letters compared without regard to case,
// accented ones included: how a certificate is found by a piece of its subject.
bool ContainsText(std::string_view text, std::string_view part);

// Splits on LF, dropping one CR before each LF; a trailing line break does not
// make an empty last line.
std::vector<std::string> SplitLines(std::string_view text);

// Text made safe for HTML content and attribute values.
std::string HtmlEscape(std::string_view text);

} // namespace zkt
