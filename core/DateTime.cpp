#include "core/DateTime.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <ctime>

namespace zkt {

std::string FormatDateTime(std::string_view pattern, std::chrono::system_clock::time_point moment)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    // localtime_r takes glibc's time-zone lock every time, which threads that
    // format many times a second (the sandbox's) wait for: a thread converts
    // each second once.
    thread_local bool converted = false;
    thread_local std::time_t convertedSeconds = 0;
    thread_local std::tm local{};
    if (!converted || convertedSeconds != seconds) {
        localtime_r(&seconds, &local);
        converted = true;
        convertedSeconds = seconds;
    }
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count() %
        1000;
    return FormatDateTime(pattern, local, static_cast<int>(milliseconds));
}

std::string FormatDateTime(std::string_view pattern, const std::tm &local, int milliseconds)
{
    std::string text;
    bool afterHour = false;
    const auto put = [&text](int value, int digits) {
        char buffer[16];
        if (value < 0) {
            std::snprintf(buffer, sizeof buffer, "%0*d", digits, value);
            text += buffer;
            return;
        }
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
        text.append(static_cast<std::size_t>(std::max<std::ptrdiff_t>(digits - (end - buffer), 0)),
                    '0');
        text.append(buffer, end);
    };
    for (std::size_t i = 0; i < pattern.size();) {
        const std::string_view rest = pattern.substr(i);
        if (rest.starts_with("yyyy")) {
            put(local.tm_year + 1900, 4);
            i += 4;
            afterHour = false;
        } else if (rest.starts_with("zzz")) {
            put(milliseconds, 3);
            i += 3;
        } else if (rest.starts_with("mm")) {
            put(afterHour ? local.tm_min : local.tm_mon + 1, 2);
            i += 2;
            afterHour = false;
        } else if (rest.starts_with("dd")) {
            put(local.tm_mday, 2);
            i += 2;
        } else if (rest.starts_with("hh")) {
            put(local.tm_hour, 2);
            i += 2;
            afterHour = true;
        } else if (rest.starts_with("nn")) {
            put(local.tm_min, 2);
            i += 2;
            afterHour = false;
        } else if (rest.starts_with("ss")) {
            put(local.tm_sec, 2);
            i += 2;
        } else {
            text += pattern[i++];
        }
    }
    return text;
}

std::string FormatNow(std::string_view pattern)
{
    return FormatDateTime(pattern, std::chrono::system_clock::now());
}

} // namespace zkt
