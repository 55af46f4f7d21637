/*
 * Writes the commands' answers to standard output and shapes the texts that go into them. Print is
 * the checked path and PrintJson goes through it; PrintJsonError writes directly, so a failed
 * write cannot throw over the failure being told. LineText and RawSection return text and leave
 * the printing to their callers.
 */
#include "cli/Output.h"

#include "core/Error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zkt::cli {

void Print(const std::string &text)
{
    // fwrite may do no more than fill the buffer, so a full disk can first show at the flush; both
    // results count.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        throw Error(std::string("Cannot write the answer: ") + std::strerror(errno));
}

void PrintJson(const nlohmann::ordered_json &json)
{
    // The default handler would throw on invalid UTF-8 instead of replacing it.
    Print(json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

void PrintJsonError(std::string_view kind, const std::string &message, int exitCode)
{
    nlohmann::ordered_json error;
    error["kind"] = std::string(kind);
    error["message"] = message;
    error["exit_code"] = exitCode;
    const std::string text = nlohmann::ordered_json{{"error", error}}.dump(
                                 2, ' ', false, nlohmann::json::error_handler_t::replace) +
                             "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string_view FailureKind(FailureClass failureClass)
{
    switch (failureClass) {
    case FailureClass::Connection:
        return "connection";
    case FailureClass::HttpStatus:
        return "http_status";
    case FailureClass::SoapFault:
        return "soap_fault";
    case FailureClass::Other:
        break;
    }
    return "failure";
}

std::string LineText(std::string_view text)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string line;
    line.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative, fall below 0x20 and be
        // escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\') {
            // High half first: a tab, 0x09, becomes \x09 and a backslash, 0x5C, becomes \x5C.
            line += "\\x";
            line += Digits[byte >> 4];
            line += Digits[byte & 0xF];
        } else {
            line += c;
        }
    }
    return line;
}

std::string RawSection(std::string_view title, const std::string &text)
{
    std::string section = "--- " + std::string(title) + " ---\n" + text;
    if (!text.empty() && text.back() != '\n')
        section += "\n";
    return section;
}

} // namespace zkt::cli
