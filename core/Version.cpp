/*
 * Joins the program's name with the build's version and commit.
 */
#include "core/Version.h"

#include "BuildVersion.h"

namespace zkt {

std::string VersionLine(std::string_view program)
{
    return std::string(program) + " " ZKT_BUILD_VERSION " (" ZKT_BUILD_COMMIT ")";
}

} // namespace zkt
