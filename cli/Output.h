#pragma once

#include "transaction/TransactionStart.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace zkt::cli {

// Writes to standard output and flushes; a failure to write is an Error.
void Print(const std::string &text);

// One JSON object, indented, on standard output. Bytes that are not UTF-8
// (the SOAP texts travel as they came) are replaced.
void PrintJson(const nlohmann::ordered_json &json);

// With --json, a call that fails prints {"error": {"kind", "message",
// "exit_code"}} on standard output, so that a script reading it learns why;
// the message goes to stderr as always. A failure to write is not reported.
void PrintJsonError(std::string_view kind, const std::string &message, int exitCode);
// The kinds: "usage" (exit 2), "interrupted" (130), the failed call's class
// ("connection", "http_status", "soap_fault") or else "failure".
inline constexpr std::string_view UsageErrorKind = "usage";
inline constexpr std::string_view InterruptedKind = "interrupted";
std::string_view FailureKind(FailureClass failureClass);

// A value as a line of plain output shows it: control characters and the
// backslash as \xNN, so that no value can end its line or fake another.
std::string LineText(std::string_view text);

// One section of --raw: "--- TITLE ---", then the text as it travelled,
// ending with a line break. Both commands that call a server use these titles.
std::string RawSection(std::string_view title, const std::string &text);
inline constexpr std::string_view SoapRequestTitle = "SOAP request";
inline constexpr std::string_view SoapResponseTitle = "SOAP response";

} // namespace zkt::cli
