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

// A thread tells the same moment more than once a request (its log line and
// the id it hands out, to the second; a workflow's start and end, to the
// millisecond): it writes each moment once.
class KeptTime {
  public:
    KeptTime(std::string_view format, std::int64_t unitMs) : FFormat(format), FUnitMs(unitMs) {}

    const std::string &Text(std::int64_t epochMs)
    {
        const std::int64_t unit =
            epochMs >= 0 ? epochMs / FUnitMs : (epochMs - FUnitMs + 1) / FUnitMs;
        if (FText.empty() || unit != FUnit) {
            FText = FormatDateTime(FFormat, Moment(epochMs));
            FUnit = unit;
        }
        return FText;
    }

  private:
    std::string_view FFormat;
    std::int64_t FUnitMs;
    std::int64_t FUnit = 0;
    std::string FText;
};

} // namespace

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string TimeText(std::int64_t epochMs)
{
    thread_local KeptTime kept(TimeFormat, 1000);
    return kept.Text(epochMs);
}

std::string WorkflowTimeText(std::int64_t epochMs)
{
    thread_local KeptTime kept(WorkflowTimeFormat, 1);
    return kept.Text(epochMs);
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
