#include "core/uConfig.h"

#include "core/Error.h"
#include "core/Text.h"

#include <ini.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>
#include <sys/stat.h>

namespace zkt {

std::vector<std::string> ProcessArguments()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    if (!arguments.empty())
        arguments.erase(arguments.begin()); // the program name
    return arguments;
}

std::string ExecutablePath()
{
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

bool IsDemoMode(const std::vector<std::string> &arguments)
{
    for (const auto &argument : arguments)
        if (!argument.empty() && (argument[0] == '-' || argument[0] == '/') &&
            SameText(std::string_view(argument).substr(1), "demoMode"))
            return true;
    return false;
}

bool IsDemoMode()
{
    return IsDemoMode(ProcessArguments());
}

namespace {

// The parameter with its first count characters removed; empty when shorter.
std::string Rest(const std::string &argument, std::size_t count)
{
    return argument.size() > count ? argument.substr(count) : std::string();
}

} // namespace

std::string DemoFolder(const std::vector<std::string> &arguments, const std::string &executablePath)
{
    // The executable's folder keeps its trailing separator and "/demoXml" is
    // appended as it stands, so the default has a doubled "/"; harmless, and
    // kept as the folder rule has always given it.
    const auto separator = executablePath.rfind('/');
    const std::string executableFolder =
        separator == std::string::npos ? std::string() : executablePath.substr(0, separator + 1);
    const std::string defaultFolder = executableFolder + "/demoXml";

    // Only the characters after the switch character are compared, case-sensitively;
    // the switch character and the separator after the word are not examined.
    for (const auto &argument : arguments) {
        if (argument.size() >= 8 && argument.compare(1, 7, "demoDir") == 0)
            return Rest(argument, 9);
        if (argument.size() >= 9 && argument.compare(1, 8, "demoName") == 0)
            return defaultFolder + "/" + Rest(argument, 10);
    }
    return defaultFolder;
}

std::string DemoFolder()
{
    return DemoFolder(ProcessArguments(), ExecutablePath());
}

std::string IniPathFor(const std::string &executablePath)
{
    return std::filesystem::path(executablePath).replace_extension(".ini").string();
}

namespace {

struct IniEntry {
    const char *section;
    const char *key;
    std::string ConfigValues::*field;
};

constexpr IniEntry IniEntries[] = {
    {"KosarixServer", "ServerAddress", &ConfigValues::FShopServerAddress},
    {"KosarixServer", "ServerContext", &ConfigValues::FShopServerContext},
    {"ZAMServer", "ServerAddress", &ConfigValues::FBankServerAddress},
    {"ZAMServer", "ServerContext", &ConfigValues::FBankServerContext},
    {"ZAMServer", "WebCustomerUrl", &ConfigValues::FWebCustomerUrl},
};

struct IniReading {
    ConfigValues values;
    bool seen[std::size(IniEntries)] = {};
};

int TakeIniValue(void *user, const char *section, const char *key, const char *value)
{
    auto &reading = *static_cast<IniReading *>(user);
    for (std::size_t i = 0; i < std::size(IniEntries); ++i) {
        const auto &entry = IniEntries[i];
        // The first occurrence of a key counts, as with Windows profile files.
        if (!reading.seen[i] && SameText(section, entry.section) && SameText(key, entry.key)) {
            reading.values.*entry.field = value;
            reading.seen[i] = true;
        }
    }
    return 1; // lines inih cannot read are skipped, not fatal
}

struct FileClose {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

} // namespace

namespace {

// Runs inih over the file at path with take; false when there is no file.
bool ParseIniFile(const std::string &path, ini_handler take, void *user)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode))
        return false;

    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        throw Error("Cannot open file \"" + path + "\". " + std::strerror(errno));

    // Windows profile files know no continuation lines and no comments after a
    // value (a ";" may stand in a URL); lines may be up to 64 KiB long.
    ini_allow_multiline = false;
    ini_allow_inline_comments = false;
    ini_use_stack = false;
    ini_allow_realloc = true;
    ini_max_line = 1 << 16;

    ini_parse_file(file.get(), take, user);
    return true;
}

struct SingleValueReading {
    std::string_view section;
    std::string_view key;
    std::optional<std::string> value;
};

int TakeSingleValue(void *user, const char *section, const char *key, const char *value)
{
    auto &reading = *static_cast<SingleValueReading *>(user);
    if (!reading.value && SameText(section, reading.section) && SameText(key, reading.key))
        reading.value = value;
    return 1;
}

} // namespace

std::optional<ConfigValues> ReadConfigFile(const std::string &path)
{
    IniReading reading;
    if (!ParseIniFile(path, TakeIniValue, &reading))
        return std::nullopt;
    return reading.values;
}

std::optional<std::string> ReadIniValue(const std::string &path, std::string_view section,
                                        std::string_view key)
{
    SingleValueReading reading{section, key, std::nullopt};
    ParseIniFile(path, TakeSingleValue, &reading);
    return reading.value;
}

std::vector<std::string> IniSearchPaths(const std::string &besideExecutable,
                                        const char *xdgConfigHome, const char *home)
{
    constexpr const char *ToolFolder = "zam-kosarix-tool";
    constexpr const char *IniName = "ZAMKosarixTool.ini";
    const auto absolute = [](const char *path) { return path && path[0] == '/'; };

    std::vector<std::string> paths{besideExecutable};
    std::filesystem::path userFolder;
    // Relative values are ignored, as the XDG base directory rules ask.
    if (absolute(xdgConfigHome))
        userFolder = xdgConfigHome;
    else if (absolute(home))
        userFolder = std::filesystem::path(home) / ".config";
    if (!userFolder.empty())
        paths.push_back((userFolder / ToolFolder / IniName).string());
    paths.push_back((std::filesystem::path("/etc") / ToolFolder / IniName).string());
    return paths;
}

std::vector<std::string> IniSearchPaths(const std::string &besideExecutable)
{
    return IniSearchPaths(besideExecutable, std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

std::optional<ConfigValues> FindConfigFile(const std::vector<std::string> &paths)
{
    for (const auto &path : paths)
        if (auto values = ReadConfigFile(path))
            return values;
    return std::nullopt;
}

std::string ConfigFileText(const ConfigValues &values)
{
    std::string text;
    std::string_view section;
    for (const auto &entry : IniEntries) {
        if (entry.section != section) {
            section = entry.section;
            text.append("[").append(section).append("]\n");
        }
        text.append(entry.key).append("=").append(values.*entry.field).append("\n");
    }
    return text;
}

} // namespace zkt
