#include "cli/ServerAddresses.h"

#include "core/Error.h"

#include <filesystem>

namespace zkt::cli {

std::string WindowIniPath()
{
    return (std::filesystem::path(ExecutablePath()).parent_path() / "ZAMKosarixTool.ini").string();
}

std::vector<std::string> IniPlaces(const std::string &iniPath)
{
    return iniPath.empty() ? IniSearchPaths(WindowIniPath()) : std::vector<std::string>{iniPath};
}

std::string NoIniFileText(const std::vector<std::string> &places)
{
    std::string text = "No INI file at ";
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (i > 0)
            text += i + 1 == places.size() ? " or " : ", ";
        text += "\"" + places[i] + "\"";
    }
    return text;
}

ConfigValues LoadConfiguration(const std::string &iniPath)
{
    const auto places = IniPlaces(iniPath);
    auto values = FindConfigFile(places);
    if (!values)
        throw Error(NoIniFileText(places) +
                    "; give the address with --url or the file with --ini.");
    return *values;
}

} // namespace zkt::cli
