#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zkt {

// A server profile: an INI file in the layout of ZAMKosarixTool.ini, kept as
// "$XDG_CONFIG_HOME/zam-kosarix-tool/profiles/NAME.ini" so that another
// server (the sandbox, the bank's test service, a colleague's sandbox) is one
// choice away.
struct ServerProfile {
    std::string name; // the file's name without ".ini"
    std::string path;
};

// The folder of the profiles (XDG_CONFIG_HOME unset, empty or relative means
// "$HOME/.config"); empty when neither gives an absolute place.
std::string ProfilesFolder(const char *xdgConfigHome, const char *home);
std::string ProfilesFolder();

// The profiles of folder, by name; none when it is missing.
std::vector<ServerProfile> ListProfiles(const std::string &folder);
std::vector<ServerProfile> ListProfiles();

// The profile of that name (exactly as its file is named); none when missing.
std::optional<ServerProfile> FindProfile(const std::string &name);

} // namespace zkt
