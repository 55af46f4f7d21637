/*
 * Lists, shows and exports the recorded exchanges, and gives the sending commands their history
 * options and recorder. AddHistoryCommand binds the options of the list and of both subcommands to
 * one shared HistoryListOptions, and its action picks ShowEntry, ExportScenario or ListHistory by
 * which subcommand was parsed. These three open the store through OpenForReading, which refuses a
 * missing file, whereas HistoryRecorderFor passes on the path without that check. Both ways
 * resolve the path through HistoryPath, so reading and recording agree on the default place.
 */
#include "cli/Command.h"
#include "cli/HistoryOptions.h"
#include "cli/Output.h"
#include "cli/ServerAddresses.h"
#include "history/ScenarioExport.h"
#include "services/CurlCommand.h"
#include "transaction/TransactionKindNames.h"

#include <cstdio>
#include <filesystem>
#include <memory>

namespace zkt::cli {

namespace {

constexpr const char *HistoryOptionHelp =
    "The history file (default: $ZKT_HISTORY, else "
    "$XDG_STATE_HOME/zam-kosarix-tool/history.sqlite, ~/.local/state when unset)";

// One struct serves the list and its subcommands: ids is filled by show (one id) or scenario (one
// or more), and name belongs to scenario alone. An empty kind or outcome means that no such filter
// was given.
struct HistoryListOptions {
    std::string path;
    std::size_t limit = 0;
    std::string kind;
    std::string outcome;
    bool json = false;
    std::vector<std::int64_t> ids;
    bool request = false;
    bool response = false;
    bool curl = false;
    std::string name;
};

std::string HistoryPath(const std::string &given)
{
    return given.empty() ? history::DefaultHistoryPath() : given;
}

// Reading never creates the file: a history that is not there is an error
// that says where zkt looked.
history::HistoryStore OpenForReading(const std::string &given)
{
    const std::string path = HistoryPath(given);
    if (path.empty() || !std::filesystem::exists(path))
        throw Error("There is no history at \"" + path +
                    "\"; zkt send, zkt run and the window "
                    "write it.");
    return history::HistoryStore(path);
}

// The comma goes before a code once there is text, so the codes A and B give "A,B" and an empty
// list gives an empty text.
std::string JoinedCodes(const std::vector<std::string> &codes)
{
    std::string text;
    for (const auto &code : codes)
        text += (text.empty() ? "" : ",") + code;
    return text;
}

// The kind is checked before the history is opened, so a mistyped kind is reported even where
// there is no history yet.
int ListHistory(const HistoryListOptions &options)
{
    history::HistoryFilter filter;
    filter.limit = options.limit;
    if (!options.kind.empty()) {
        const auto kind = ParseTransactionKind(options.kind);
        if (!kind)
            throw UsageError("--kind " + options.kind + ": the kinds are " +
                             TransactionKindChoices() + ".");
        // The filter gets the kind's own name rather than the text typed, so any spelling the
        // parser accepts selects the same entries.
        filter.kind = std::string(TransactionKindName(*kind));
    }
    filter.outcome = options.outcome;
    const auto entries = OpenForReading(options.path).List(filter);
    if (options.json) {
        // Starting from an explicit array makes an empty result print as [] and not as null, so a
        // reader of the output can rely on a list.
        nlohmann::ordered_json json = nlohmann::ordered_json::array();
        for (const auto &entry : entries)
            json.push_back({{"id", entry.id},
                            {"time", history::IsoTime(entry.time)},
                            {"source", entry.source},
                            {"kind", entry.kind},
                            {"road", entry.road},
                            {"url", entry.url},
                            {"duration_ms", entry.durationMs},
                            {"http_status", entry.httpStatus},
                            {"codes", entry.codes},
                            {"outcome", entry.outcome},
                            {"tranz_azon", entry.tranzAzon}});
        PrintJson(json);
        return 0;
    }
    std::string out;
    for (const auto &entry : entries) {
        char duration[32];
        std::snprintf(duration, sizeof duration, "%lld ms",
                      static_cast<long long>(entry.durationMs));
        out += std::to_string(entry.id) + "  " + history::ListTime(entry.time) + "  " + entry.kind +
               "  " + entry.road + "  " + entry.outcome + "  " +
               LineText(JoinedCodes(entry.codes)) + "  " + LineText(entry.tranzAzon) + "  " +
               duration + "\n";
    }
    Print(out);
    return 0;
}

// Turns an absent entry into an error that names both the file and the id, so callers can use the
// result without a check of their own.
history::HistoryEntry RequireEntry(const history::HistoryStore &store, std::int64_t id)
{
    auto entry = store.Get(id);
    if (!entry)
        throw Error("The history \"" + store.Path() + "\" has no entry " + std::to_string(id) +
                    ".");
    return std::move(*entry);
}

int ShowEntry(const HistoryListOptions &options)
{
    const auto store = OpenForReading(options.path);
    // Taking the first id relies on the parser: show declares ID as required with exactly one
    // value.
    const auto entry = RequireEntry(store, options.ids.front());
    // The flags exclude one another in the parser, so the order of these checks decides nothing.
    // Each prints its part without the field names and section titles, for use by another program.
    if (options.request || options.response) {
        Print(options.request ? entry.request : entry.response);
        return 0;
    }
    if (options.curl) {
        // An exchange can be recorded although it failed before a request existed; there is
        // nothing to post again then.
        if (entry.request.empty())
            throw Error("Entry " + std::to_string(entry.id) + " sent no request.");
        Print(CurlCommand(entry.url, entry.request));
        return 0;
    }
    std::string out;
    const auto line = [&out](const char *name, const std::string &value) {
        out += std::string(name) + ": " + LineText(value) + "\n";
    };
    // These names match the JSON keys of ListHistory, in the same order. A field renamed or added
    // in one place should change in the other too.
    line("id", std::to_string(entry.id));
    line("time", history::IsoTime(entry.time));
    line("source", entry.source);
    line("kind", entry.kind);
    line("road", entry.road);
    line("url", entry.url);
    line("duration_ms", std::to_string(entry.durationMs));
    line("http_status", std::to_string(entry.httpStatus));
    line("codes", JoinedCodes(entry.codes));
    line("outcome", entry.outcome);
    line("tranz_azon", entry.tranzAzon);
    if (!entry.failure.empty())
        line("failure", entry.failure);
    std::string inputs;
    for (const auto &row : entry.inputs.Lines())
        inputs += row + "\n";
    out += RawSection("inputs", inputs);
    out += RawSection(SoapRequestTitle, entry.request);
    out += RawSection(SoapResponseTitle, entry.response);
    Print(out);
    return 0;
}

int ExportScenario(const HistoryListOptions &options)
{
    const auto store = OpenForReading(options.path);
    std::vector<history::HistoryEntry> entries;
    // All the entries are fetched before anything is printed, so an unknown id ends in an error
    // and not in half a scenario. The order of the ids is kept, and an id given twice yields its
    // entry twice.
    for (const auto id : options.ids)
        entries.push_back(RequireEntry(store, id));
    Print(history::ScenarioYaml(entries, options.name));
    return 0;
}

} // namespace

void AddHistoryOptions(CLI::App &command, HistoryOptions &options)
{
    // Kept so that --no-history can exclude it: naming a file and keeping nothing contradict each
    // other.
    CLI::Option *path =
        command.add_option("--history", options.path, HistoryOptionHelp)->type_name("FILE");
    command.add_flag("--no-history", options.off, "Keep nothing of this run in the history")
        ->excludes(path);
}

history::HistoryRecorder HistoryRecorderFor(const HistoryOptions &options,
                                            const std::string &iniPath)
{
    // With --no-history a default-made recorder is returned, and neither the history path nor the
    // INI file is looked up.
    if (options.off)
        return {};
    return history::HistoryRecorder(
        HistoryPath(options.path), history::KeepFromIni(IniPlaces(iniPath)),
        [](const std::string &text) { std::fprintf(stderr, "zkt: %s\n", text.c_str()); });
}

Command AddHistoryCommand(CLI::App &app)
{
    // The parser writes into these options after this function has returned, and the action reads
    // them later still. The action's copy of the shared pointer keeps them alive.
    auto options = std::make_shared<HistoryListOptions>();
    CLI::App *command = app.add_subcommand(
        "history", "List the exchanges of the window, zkt send and zkt run, newest first");
    // No subcommand is needed: a bare history command lists the entries.
    command->require_subcommand(0, 1);
    // Lets an option the subcommand does not know go up to this command, so that --history may
    // also follow show or scenario. Subcommands inherit the setting when they are added, so it has
    // to come before them.
    command->fallthrough();
    command->add_option("--history", options->path, HistoryOptionHelp)->type_name("FILE");
    command->add_option("--limit", options->limit, "At most N entries")->type_name("N");
    command->add_option("--kind", options->kind, "Only this kind: " + TransactionKindChoices())
        ->type_name("KIND");
    command
        ->add_option("--outcome", options->outcome,
                     "Only this outcome: success, failure, cancelled")
        ->check(CLI::IsMember({"success", "failure", "cancelled"}))
        ->type_name("OUTCOME");
    command->add_flag("--json", options->json, "Print one JSON array of objects");
    command->footer("One line an entry: id, time, kind, road, outcome, codes, tranz.azon, "
                    "duration. Card\nnumbers and CVCs are kept masked, as the log masks them.");

    CLI::App *show = command->add_subcommand("show", "Show one entry: its fields, inputs, "
                                                     "request and response");
    show->add_option("ID", options->ids, "The entry's id")->required()->expected(1);
    CLI::Option *request =
        show->add_flag("--request", options->request, "Print only the request, as it went");
    CLI::Option *response =
        show->add_flag("--response", options->response, "Print only the response, as it came");
    CLI::Option *curl = show->add_flag(
        "--curl", options->curl, "Print a curl command that posts the (masked) request again");
    // Exclusion works in both directions, so these two lines cover all three pairs of flags.
    request->excludes(response)->excludes(curl);
    response->excludes(curl);

    CLI::App *scenario = command->add_subcommand(
        "scenario", "Print a zkt run scenario (YAML) of the entries, in the order given");
    scenario->add_option("ID", options->ids, "The entries' ids")->required();
    scenario->add_option("--name", options->name, "The scenario's name")->type_name("NAME");

    // The subcommand pointers stay owned by the parser, so the action must run while the app still
    // exists.
    return {command, [options, show, scenario] {
                if (show->parsed())
                    return ShowEntry(*options);
                if (scenario->parsed())
                    return ExportScenario(*options);
                return ListHistory(*options);
            }};
}

} // namespace zkt::cli
