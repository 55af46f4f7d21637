#pragma once

#include <optional>
#include <string>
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

// The INI text that reads back as values: each section once, its keys in the
// order above, "\n" line ends.
std::string ConfigFileText(const ConfigValues &values);

} // namespace zkt
