#pragma once

#include <string_view>

namespace zkt {

// The status texts the window shows in its status bar and zkt prints.
inline constexpr std::string_view KosarixPingRunningText =
    "Kliens oldali Kosarix szerver - ping folyamatban";
inline constexpr std::string_view KosarixPingSucceededText =
    "Kliens oldali Kosarix szerver - ping sikeres";
inline constexpr std::string_view MWAccessPingRunningText = "Banki felület - ping folyamatban";
inline constexpr std::string_view MWAccessPingSucceededText = "Banki felület - ping sikeres";
inline constexpr std::string_view PingFailedText = "Ping sikertelen.";
inline constexpr std::string_view OperationFailedText = "Müvelet sikertelen.";

} // namespace zkt
