#include "sandbox/Clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace zkt::sandbox {

namespace {

std::tm LocalTime(std::int64_t epochMs)
{
    const std::time_t seconds = static_cast<std::time_t>(epochMs / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

} // namespace

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string TimeText(std::int64_t epochMs)
{
    const std::tm t = LocalTime(epochMs);
    char text[64];
    std::snprintf(text, sizeof text, "%04d.%02d.%02d %02d:%02d:%02d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

std::string WorkflowTimeText(std::int64_t epochMs)
{
    char milliseconds[8];
    std::snprintf(milliseconds, sizeof milliseconds, " %03d", static_cast<int>(epochMs % 1000));
    return TimeText(epochMs) + milliseconds;
}

void YearAndMonth(std::int64_t epochMs, int &year, int &month)
{
    const std::tm t = LocalTime(epochMs);
    year = t.tm_year + 1900;
    month = t.tm_mon + 1;
}

} // namespace zkt::sandbox
