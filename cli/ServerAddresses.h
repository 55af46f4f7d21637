#pragma once

#include "core/uConfig.h"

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

// The configuration as the window reads it, from iniPath or, when empty, from
// the first INI file of IniPlaces. A missing file is an error that says where
// zkt looked.
ConfigValues LoadConfiguration(const std::string &iniPath);

// The endpoints as the window joins them: address and context with nothing between.
inline std::string MWAccessUrl(const ConfigValues &config)
{
    return config.FBankServerAddress + config.FBankServerContext;
}
inline std::string KosarixServiceUrl(const ConfigValues &config)
{
    return config.FShopServerAddress + config.FShopServerContext;
}

} // namespace zkt::cli
