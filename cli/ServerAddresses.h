#pragma once

#include "core/uConfig.h"

#include <string>

namespace zkt::cli {

// The window's INI file beside the zkt executable: ZAMKosarixTool.ini.
std::string WindowIniPath();

// The configuration as the window reads it, from iniPath or, when empty, from
// the window's INI file. A missing file is an error that says where zkt looked.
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
