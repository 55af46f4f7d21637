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

ServerConfiguration LoadConfiguration(const std::string &iniPath)
{
    const std::string path = iniPath.empty() ? WindowIniPath() : iniPath;
    auto values = ReadConfigFile(path);
    if (!values)
        throw Error("No INI file at \"" + path +
                    "\"; give the address with --url or the file with --ini.");
    return {path, *values};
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
