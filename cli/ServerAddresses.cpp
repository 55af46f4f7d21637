#include "cli/ServerAddresses.h"

#include "core/Error.h"

#include <filesystem>

namespace zkt::cli {

namespace {

std::string Required(const std::string &url, const std::string &path, const char *server,
                     const char *section)
{
    if (url.empty())
        throw Error("\"" + path + "\" gives no address of " + server + ": ServerAddress and " +
                    "ServerContext of [" + section + "] are empty or missing.");
    return url;
}

} // namespace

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

std::optional<ServerConfiguration> FindConfiguration(const std::vector<std::string> &places)
{
    for (const auto &path : places)
        if (auto values = ReadConfigFile(path))
            return ServerConfiguration{path, std::move(*values)};
    return std::nullopt;
}

ServerConfiguration LoadConfiguration(const std::string &iniPath)
{
    const auto places = IniPlaces(iniPath);
    auto config = FindConfiguration(places);
    if (!config)
        throw Error(NoIniFileText(places) +
                    "; give the address with --url or the file with --ini.");
    return std::move(*config);
}

std::string ServerConfiguration::MWAccessUrl() const
{
    return Required(values.FBankServerAddress + values.FBankServerContext, path, "the middleware",
                    "ZAMServer");
}

std::string ServerConfiguration::KosarixServiceUrl() const
{
    return Required(values.FShopServerAddress + values.FShopServerContext, path,
                    "the merchant server", "KosarixServer");
}

} // namespace zkt::cli
