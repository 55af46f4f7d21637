/*
 * Works out the profile folder from the environment and lists its INI files as profiles sorted by
 * name. An empty folder path means there is no place to look, and ListProfiles turns it into an
 * empty list. FindProfile reads the folder afresh on each call.
 */
#include "core/Profiles.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace zkt {

std::string ProfilesFolder(const char *xdgConfigHome, const char *home)
{
    const auto absolute = [](const char *path) { return path && path[0] == '/'; };
    std::filesystem::path folder;
    if (absolute(xdgConfigHome))
        folder = xdgConfigHome;
    else if (absolute(home))
        folder = std::filesystem::path(home) / ".config";
    else
        return {};
    return (folder / "zam-kosarix-tool" / "profiles").string();
}

std::string ProfilesFolder()
{
    return ProfilesFolder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

std::vector<ServerProfile> ListProfiles(const std::string &folder)
{
    std::vector<ServerProfile> profiles;
    std::error_code error;
    // With an error code, is_directory answers false on failure, so a missing folder gives an
    // empty list, not an exception.
    if (folder.empty() || !std::filesystem::is_directory(folder, error))
        return profiles;
    for (const auto &file : std::filesystem::directory_iterator(folder, error)) {
        const auto &path = file.path();
        // The extension is compared with case, so "a.INI" is passed over. A link to a regular file
        // counts, a folder named "a.ini" does not.
        if (path.extension() == ".ini" && !path.stem().empty() && file.is_regular_file(error))
            profiles.push_back({path.stem().string(), path.string()});
    }
    std::sort(profiles.begin(), profiles.end(),
              [](const ServerProfile &a, const ServerProfile &b) { return a.name < b.name; });
    return profiles;
}

std::vector<ServerProfile> ListProfiles()
{
    return ListProfiles(ProfilesFolder());
}

std::optional<ServerProfile> FindProfile(const std::string &name)
{
    for (auto &profile : ListProfiles())
        if (profile.name == name)
            return profile;
    return std::nullopt;
}

} // namespace zkt
