#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zkt {

// Names in the catalogue, the grids and the INI file compare like the names of
// Windows profile files: letters without regard to case.
bool SameText(std::string_view a, std::string_view b);
// The text with its ASCII letters lowered: two texts have the same key exactly
// when SameText holds, so names can be looked up in a map.
std::string SameTextKey(std::string_view text);

bool IsValidUtf8(std::string_view text);

// How many bytes the UTF-8 sequence that starts with lead claims, 1 for a byte
// that starts none; whether the sequence really is that long is not checked.
std::size_t Utf8SequenceLength(unsigned char lead);

// The length of the valid UTF-8 sequence at the start of text (shortest form,
// no surrogate) and its code point; 0 when none starts there.
std::size_t DecodeUtf8(std::string_view text, char32_t &codePoint);

// Appends the code point's UTF-8 bytes (one that is no character included).
void AppendUtf8(std::string &out, char32_t codePoint);

// How many bytes the text begins with that are ASCII (below 0x80).
std::size_t AsciiPrefixLength(std::string_view text);

// The text without the given characters at either end.
std::string_view Trim(std::string_view text, std::string_view characters = " \t\r\n");

// Whether part occurs in text, letters compared without regard to case,
// accented ones included: how a certificate is found by a piece of its subject.
bool ContainsText(std::string_view text, std::string_view part);

// Splits on LF, dropping one CR before each LF; a trailing line break does not
// make an empty last line.
std::vector<std::string> SplitLines(std::string_view text);

} // namespace zkt
