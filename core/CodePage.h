#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zkt {

// The legacy single-byte code page of the peer: the signed text, the log file
// and the payment-page address are in Windows-1250.
//
// Converts UTF-8 text. A character Windows-1250 cannot hold throws Error naming
// it rather than being replaced: a stand-in byte would give the peer a text
// (and a signature) other than the one the user typed. Text that is not UTF-8
// throws Error as well.
std::string ToWindows1250(std::string_view utf8);

// For text written for people (the log file) and for what must never fail (the
// payment-page address): a character Windows-1250 cannot hold becomes "?", as
// the peer's own conversion writes it; bytes that are not UTF-8 become "?" too.
// Each replaced character (or stray byte) is appended to replaced when given.
std::string ToWindows1250Lenient(std::string_view utf8,
                                 std::vector<std::string> *replaced = nullptr);

// The same, appended to out: several texts become one buffer without a copy of
// each.
void AppendWindows1250Lenient(std::string &out, std::string_view utf8,
                              std::vector<std::string> *replaced = nullptr);

// '"日" (U+65E5)': the character that starts text, for a message that names it.
std::string DescribeCharacter(std::string_view text);

// ISO-8859-2 bytes as UTF-8; every byte has a character.
std::string Iso8859_2ToUtf8(std::string_view bytes);
// The other way, for a start document written to a file in the encoding it
// declares; a character ISO-8859-2 cannot hold throws Error naming it.
std::string Utf8ToIso8859_2(std::string_view utf8);

// The other way, for what arrives in the code page (the payment-page address).
// A byte the code page leaves undefined throws Error.
std::string FromWindows1250(std::string_view bytes);

// Form encoding of a text's Windows-1250 bytes: "*-.@_", digits and ASCII
// letters stay, the blank becomes "+", every other byte "%XX" (upper case).
// A character Windows-1250 has no byte for throws Error naming it.
std::string UrlEncode(std::string_view utf8);
// The same, with "?" (%3F) for such a character, which is appended to replaced.
std::string UrlEncodeLenient(std::string_view utf8, std::vector<std::string> &replaced);

} // namespace zkt
