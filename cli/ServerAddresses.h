#pragma once

#include "core/uConfig.h"

#include <string>

namespace zkt::cli {

// The window's INI file beside the zkt executable: ZAMKosarixTool.ini.
std::string WindowIniPath();

// The configuration as the window reads it, and the file it came from.
struct ServerConfiguration {
    std::string path;
    ConfigValues values;

    // The endpoints as the window joins them: address and context with nothing
    // between. An empty one is an error that names the file and the section.
    std::string MWAccessUrl() const;
    std::string KosarixServiceUrl() const;
};

// From iniPath or, when empty, from the window's INI file. A missing file is
// an error that says where zkt looked.
ServerConfiguration LoadConfiguration(const std::string &iniPath);

} // namespace zkt::cli
