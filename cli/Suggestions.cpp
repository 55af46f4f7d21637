#include "cli/Suggestions.h"

#include "cli/Command.h"

#include <algorithm>
#include <numeric>

namespace zkt::cli {

namespace {

// Optimal string alignment: insertions, deletions, substitutions and the
// swap of two neighbours, the slips of typing, each cost one.
std::size_t EditDistance(std::string_view a, std::string_view b)
{
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    std::iota(d[0].begin(), d[0].end(), 0);
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::vector<std::string> LongOptionNames(const CLI::App &app)
{
    std::vector<std::string> names;
    for (const CLI::Option *option : app.get_options())
        for (const auto &name : option->get_lnames())
            names.push_back("--" + name);
    return names;
}

std::string JoinedNames(const std::vector<std::string> &names)
{
    std::string joined;
    for (const auto &name : names)
        joined += (joined.empty() ? "" : ", ") + name;
    return joined;
}

} // namespace

std::optional<std::string> NearestWord(std::string_view word,
                                       const std::vector<std::string> &candidates)
{
    // A third of the word may be wrong, at least two letters, so that
    // "--verison" finds "--version" but "--x" finds nothing.
    const std::size_t allowed = std::max<std::size_t>(2, word.size() / 3);
    std::optional<std::string> nearest;
    std::size_t best = allowed + 1;
    for (const auto &candidate : candidates) {
        const std::size_t distance = EditDistance(word, candidate);
        if (distance < best) {
            best = distance;
            nearest = candidate;
        }
    }
    return nearest;
}

std::string UnknownCommandText(std::string_view word, const std::vector<std::string> &commands)
{
    const std::string text = "unknown command '" + std::string(word) + "'; ";
    if (const auto nearest = NearestWord(word, commands))
        return text + "did you mean " + *nearest + "?";
    return text + "the commands are: " + JoinedNames(commands) + ".";
}

void RequireKnownOptions(const CLI::App &app, const std::vector<std::string> &arguments)
{
    const CLI::App *current = &app;
    for (const auto &argument : arguments) {
        if (argument == "--")
            return;
        if (!argument.starts_with("--")) {
            // A command, or a command of the command (zkt load merge).
            for (const CLI::App *command : current->get_subcommands({}))
                if (command->check_name(argument)) {
                    current = command;
                    break;
                }
            continue;
        }
        const std::string name = argument.substr(0, argument.find('='));
        if (current->get_option_no_throw(name))
            continue;
        std::string where;
        for (const CLI::App *command = current; command; command = command->get_parent())
            where = command == &app ? "zkt" + where : " " + command->get_name() + where;
        const std::string text = "unknown option '" + name + "'";
        if (const auto nearest = NearestWord(name, LongOptionNames(*current)))
            throw UsageError(text + "; did you mean " + *nearest + "?");
        throw UsageError(text + "; " + where + " --help lists the options.");
    }
}

} // namespace zkt::cli
