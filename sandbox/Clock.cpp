#include "sandbox/Clock.h"

#include "core/DateTime.h"

#include <chrono>
#include <ctime>

namespace zkt::sandbox {

namespace {

constexpr std::string_view TimeFormat = "yyyy.mm.dd hh:nn:ss";

std::chrono::system_clock::time_point Moment(std::int64_t epochMs)
{
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(epochMs));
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
    // A request tells the time to the second more than once (its log line,
    // the id it hands out): a thread writes each second once.
    thread_local std::int64_t second = 0;
    thread_local std::string text;
    const std::int64_t now = epochMs >= 0 ? epochMs / 1000 : (epochMs - 999) / 1000;
    if (text.empty() || now != second) {
        text = FormatDateTime(TimeFormat, Moment(epochMs));
        second = now;
    }
    return text;
}

std::string WorkflowTimeText(std::int64_t epochMs)
{
    return FormatDateTime(WorkflowTimeFormat, Moment(epochMs));
}

void YearAndMonth(std::int64_t epochMs, int &year, int &month)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(Moment(epochMs));
    std::tm local{};
    localtime_r(&seconds, &local);
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
}

} // namespace zkt::sandbox
