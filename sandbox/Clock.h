#pragma once

#include <cstdint>
#include <string>

namespace zkt::sandbox {

std::int64_t NowMs();
// "yyyy.mm.dd hh:nn:ss" in local time: the payments' times, which sort as text.
std::string TimeText(std::int64_t epochMs);
// "yyyy.mm.dd hh:nn:ss zzz": the workflow state's start and end.
std::string WorkflowTimeText(std::int64_t epochMs);
// The local year and month of a moment, for card expiry.
void YearAndMonth(std::int64_t epochMs, int &year, int &month);

} // namespace zkt::sandbox
