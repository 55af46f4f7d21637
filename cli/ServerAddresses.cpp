#include "cli/ServerAddresses.h"

#include "core/Error.h"

#include <filesystem>

namespace zkt::cli {

std::string WindowIniPath()
{
    return (std::filesystem::path(ExecutablePath()).parent_path() / "ZAMKosarixTool.ini").string();
}

ConfigValues LoadConfiguration(const std::string &iniPath)
{
    const std::string path = iniPath.empty() ? WindowIniPath() : iniPath;
    auto values = ReadConfigFile(path);
    if (!values)
        throw Error("No INI file at \"" + path +
                    "\"; give the address with --url or the file with --ini.");
    return *values;
}

} // namespace zkt::cli
