#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zkt::cli {

// The database password: ZKT_CERT_DB_PASSWORD when it is set, else asked on
// the terminal without echo; none without a terminal or at end of input. The
// password is never written anywhere.
std::optional<std::string> DatabasePassword(std::string_view tokenName);

} // namespace zkt::cli
