#pragma once

#include <string>
#include <string_view>

namespace zkt {

// What --version prints for program: the project's version and the commit the
// build was made from, as in "zkt 3.3 (commit 5414cdf0a1b2)", "... (commit
// 5414cdf0a1b2 with local changes)" or "... (not built from a git checkout)".
std::string VersionLine(std::string_view program);

} // namespace zkt
