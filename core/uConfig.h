#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zkt {

// The parameters of the process's command line after the program name.
std::vector<std::string> ProcessArguments();
// The executable's full path.
std::string ExecutablePath();

// True when some parameter is a switch character ("-" or "/") followed by
// "demoMode" in any case and nothing else.
bool IsDemoMode(const std::vector<std::string> &arguments);
bool IsDemoMode();

// The folder of the canned answers: the executable's folder followed by
// "/demoXml", unless a "demoDir" or "demoName" parameter says otherwise.
std::string DemoFolder(const std::vector<std::string> &arguments,
                       const std::string &executablePath);
std::string DemoFolder();

// The INI file's path for an executable: its extension replaced by ".ini", or
// ".ini" appended when it has none.
std::string IniPathFor(const std::string &executablePath);

// The five values the window reads from its INI file; missing ones are empty.
struct ConfigValues {
    std::string FShopServerAddress; // KosarixServer/ServerAddress
    std::string FShopServerContext; // KosarixServer/ServerContext
    std::string FBankServerAddress; // ZAMServer/ServerAddress
    std::string FBankServerContext; // ZAMServer/ServerContext
    std::string FWebCustomerUrl;    // ZAMServer/WebCustomerUrl

    friend bool operator==(const ConfigValues &, const ConfigValues &) = default;
};

// Reads the INI file at path; nullopt when there is no file there. A file that
// exists but cannot be read throws Error, naming the file and the reason.
std::optional<ConfigValues> ReadConfigFile(const std::string &path);

// One value of the INI file at path (section and key in any case, the first
// occurrence); nullopt when the file or the key is missing.
std::optional<std::string> ReadIniValue(const std::string &path, std::string_view section,
                                        std::string_view key);

// Where an INI file is looked for, in this order: besideExecutable, the user's
// "$XDG_CONFIG_HOME/zam-kosarix-tool/ZAMKosarixTool.ini" (XDG_CONFIG_HOME unset,
// empty or relative means "$HOME/.config"; left out when HOME is no absolute
// path either), then "/etc/zam-kosarix-tool/ZAMKosarixTool.ini". So a tool
// installed for everybody can be configured by each user without root.
std::vector<std::string> IniSearchPaths(const std::string &besideExecutable,
                                        const char *xdgConfigHome, const char *home);
// The same with XDG_CONFIG_HOME and HOME of the process's environment.
std::vector<std::string> IniSearchPaths(const std::string &besideExecutable);

// Reads the first of paths that holds a file; nullopt when none does. A file
// that is there but cannot be read throws, without trying the later paths.
std::optional<ConfigValues> FindConfigFile(const std::vector<std::string> &paths);

// The INI text that reads back as values: each section once, its keys in the
// order above, "\n" line ends.
std::string ConfigFileText(const ConfigValues &values);

} // namespace zkt
