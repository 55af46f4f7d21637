#pragma once

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

namespace zkt {

// A workflow state's start and end time, as the middleware writes them.
inline constexpr std::string_view WorkflowTimeFormat = "yyyy.mm.dd hh:nn:ss zzz";

// Formats a moment in local time by a pattern of the tool's kind: "yyyy" year,
// "mm" month (minutes when it follows "hh"), "dd" day, "hh" hour 00-23, "nn"
// minutes, "ss" seconds, "zzz" milliseconds; every other character stands for itself.
std::string FormatDateTime(std::string_view pattern, std::chrono::system_clock::time_point moment);
// The same for a moment given by its calendar fields (tm_year, tm_mon, tm_mday,
// tm_hour, tm_min, tm_sec), with no time zone in between.
std::string FormatDateTime(std::string_view pattern, const std::tm &local, int milliseconds = 0);
std::string FormatNow(std::string_view pattern);

} // namespace zkt
