#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace zkt::cli {

// --profile NAME: iniPath becomes the profile's INI file; an unknown name is a
// usage error that lists the profiles. Added after --ini, which it excludes.
void AddProfileOption(CLI::App &command, std::string &iniPath);

} // namespace zkt::cli
