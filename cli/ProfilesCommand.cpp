/*
 * Lists the server profiles with their addresses and gives other commands the --profile option.
 * Both work on the same profiles: the option looks a name up and puts the path of its INI file
 * into the command's iniPath, which the command later loads as if --ini had named it. The listing
 * loads every profile in turn and goes on past one that cannot be read.
 */
#include "cli/Command.h"
#include "cli/Output.h"
#include "cli/ProfileOption.h"
#include "cli/ServerAddresses.h"
#include "core/Profiles.h"

namespace zkt::cli {

namespace {

std::string ProfileNames(const std::vector<ServerProfile> &profiles)
{
    std::string names;
    for (const auto &profile : profiles)
        names += (names.empty() ? "" : ", ") + profile.name;
    return names;
}

int ListServerProfiles()
{
    const auto profiles = ListProfiles();
    std::string out;
    for (const auto &profile : profiles) {
        // A profile that cannot be read is listed with the reason.
        try {
            // Loaded before anything is added to out, so a profile that fails here gets its name
            // once, from the handler.
            const ServerConfiguration config = LoadConfiguration(profile.path);
            const ConfigValues &values = config.values;
            out += profile.name + "\n";
            out +=
                "  middleware: " + LineText(values.FBankServerAddress + values.FBankServerContext) +
                "\n";
            out += "  merchant server: " +
                   LineText(values.FShopServerAddress + values.FShopServerContext) + "\n";
            out += "  payment page: " + LineText(values.FWebCustomerUrl) + "\n";
        } catch (const Error &error) {
            out += profile.name + "\n  " + LineText(error.what()) + "\n";
        }
    }
    // Goes to stderr, so standard output stays empty for a script; having no profiles still ends
    // with 0.
    if (profiles.empty())
        std::fprintf(stderr, "zkt: No profiles in \"%s\".\n", ProfilesFolder().c_str());
    Print(out);
    return 0;
}

} // namespace

void AddProfileOption(CLI::App &command, std::string &iniPath)
{
    // The callback runs during parsing and writes through the reference, so iniPath must outlive
    // the parse. The commands keep it in options they share with their run callback.
    CLI::Option *profile =
        command
            .add_option_function<std::string>(
                "--profile",
                [&iniPath](const std::string &name) {
                    const auto found = FindProfile(name);
                    if (!found) {
                        const auto profiles = ListProfiles();
                        // Thrown as CLI11's own error type, so an unknown name takes the same way
                        // out of the parse as any other bad option value.
                        throw CLI::ValidationError(
                            "--profile",
                            "there is no profile \"" + name + "\" in \"" + ProfilesFolder() + "\"" +
                                (profiles.empty()
                                     ? std::string()
                                     : "; the profiles are: " + ProfileNames(profiles)) +
                                ".");
                    }
                    iniPath = found->path;
                },
                "Take the server addresses from the profile NAME "
                "($XDG_CONFIG_HOME/zam-kosarix-tool/profiles/NAME.ini); see zkt profiles")
            ->type_name("NAME");
    // The lookup gives null when the command has no --ini yet, and the exclusion is then not set
    // up; hence --ini has to be added first.
    if (CLI::Option *ini = command.get_option_no_throw("--ini"))
        profile->excludes(ini);
}

Command AddProfilesCommand(CLI::App &app)
{
    CLI::App *command = app.add_subcommand(
        "profiles", "List the server profiles --profile chooses from, with their addresses");
    command->footer("A profile is an INI file in the layout of ZAMKosarixTool.ini, kept in\n"
                    "$XDG_CONFIG_HOME/zam-kosarix-tool/profiles/NAME.ini "
                    "(~/.config when unset).");
    return {command, [] { return ListServerProfiles(); }};
}

} // namespace zkt::cli
