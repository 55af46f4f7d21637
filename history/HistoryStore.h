#pragma once

#include "core/NameValueList.h"

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zkt::history {

// Who sent an exchange, as an entry names it.
inline constexpr const char *SourceWindow = "window";
inline constexpr const char *SourceSend = "zkt send";
inline constexpr const char *SourceRun = "zkt run";

// How an exchange ended.
inline constexpr const char *OutcomeSuccess = "success";
inline constexpr const char *OutcomeFailure = "failure";
inline constexpr const char *OutcomeCancelled = "cancelled";

// How many entries are kept unless [History] Keep= of the INI file says otherwise.
inline constexpr std::size_t DefaultKeep = 10000;

// One exchange of the window, zkt send or zkt run. Card data is masked by the
// store as it is written; what is read back is masked.
struct HistoryEntry {
    std::int64_t id = 0; // given by the store
    std::chrono::system_clock::time_point time;
    std::string source; // SourceWindow, SourceSend, SourceRun
    std::string kind;   // the kind's short name (TransactionKindName)
    std::string road;   // "direct" or "indirect"
    std::string url;    // the server's address; empty in demo mode
    std::int64_t durationMs = 0;
    int httpStatus = 0; // 0: no answer came
    std::vector<std::string> codes;
    std::string outcome;   // OutcomeSuccess, OutcomeFailure, OutcomeCancelled
    std::string tranzAzon; // the answer's tranz.azon, else the input's
    NameValueList inputs;
    NameValueList answerRows;
    std::string failure; // why the call failed
    std::string request; // as it went, card data masked
    std::string response;
};

// What zkt history and the window's panel ask for; empty fields select all.
struct HistoryFilter {
    std::size_t limit = 0; // 0: no limit
    std::string kind;
    std::string outcome;
    std::string source;
};

struct SqliteClose {
    void operator()(sqlite3 *database) const { sqlite3_close_v2(database); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteClose>;

// The history file: "$XDG_STATE_HOME/zam-kosarix-tool/history.sqlite"
// (XDG_STATE_HOME unset, empty or relative means "$HOME/.local/state"),
// unless ZKT_HISTORY names another; empty when neither gives an absolute place.
std::string DefaultHistoryPath(const char *zktHistory, const char *xdgStateHome, const char *home);
std::string DefaultHistoryPath();

// The entries of exchanges in one SQLite file, readable by its owner alone.
// Every failure throws Error naming the file.
class HistoryStore {
  public:
    // Opens the file, creating it (0600) and its folder when missing.
    explicit HistoryStore(const std::string &path, std::size_t keep = DefaultKeep);

    // Writes the entry with its card data masked, then drops the oldest
    // entries past the keep limit; returns the new entry's id.
    std::int64_t Add(const HistoryEntry &entry);
    // Newest first, without inputs, rows, request and response.
    std::vector<HistoryEntry> List(const HistoryFilter &filter = {}) const;
    // The whole entry; none when there is no such id.
    std::optional<HistoryEntry> Get(std::int64_t id) const;
    std::size_t Count() const;

    const std::string &Path() const { return FPath; }

  private:
    std::string FPath;
    std::size_t FKeep;
    SqliteHandle FDatabase;
};

// The entry's time as ISO 8601 in UTC with milliseconds: "2026-12-18T08:45:12.345Z".
std::string IsoTime(std::chrono::system_clock::time_point time);
// The entry's time as the list shows it, local: "2026.12.18 09:45:12".
std::string ListTime(std::chrono::system_clock::time_point time);

} // namespace zkt::history
