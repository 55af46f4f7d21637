#pragma once

#include "core/uConfig.h"

#include <optional>
#include <string>
#include <vector>

namespace zkt::cli {

// The window's INI file beside the zkt executable: ZAMKosarixTool.ini.
std::string WindowIniPath();

// What --ini says of the INI file when it is left out.
inline constexpr const char *IniOptionHelp =
    "The INI file with the server addresses (default: ZAMKosarixTool.ini beside zkt, else in "
    "$XDG_CONFIG_HOME/zam-kosarix-tool, else in /etc/zam-kosarix-tool)";

// Where zkt looks for the INI file: iniPath alone when given, else the
// window's places in their order, the one beside zkt first.
std::vector<std::string> IniPlaces(const std::string &iniPath);

// "No INI file at "a", "b" or "c"": the start of the error when none is there.
std::string NoIniFileText(const std::vector<std::string> &places);

// The configuration as the window reads it, and the file it came from.
struct ServerConfiguration {
    std::string path;
    ConfigValues values;

    // The endpoints as the window joins them: address and context with nothing
    // between. An empty one is an error that names the file and the section.
    std::string MWAccessUrl() const;
    std::string KosarixServiceUrl() const;
};

// The first INI file of places as the window reads it (FindConfigFile's
// order), with its path; none when no place holds one.
std::optional<ServerConfiguration> FindConfiguration(const std::vector<std::string> &places);

// From iniPath or, when empty, from the first INI file of IniPlaces. A missing
// file is an error that says where zkt looked.
ServerConfiguration LoadConfiguration(const std::string &iniPath);

} // namespace zkt::cli
