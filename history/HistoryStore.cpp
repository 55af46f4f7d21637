/*
 * Keeps exchanges in one SQLite table, a row for each entry. The constructor makes the file
 * private, opens it and creates the table, so the other methods can count on both. Add masks card
 * data while binding, inserts the row and prunes the old ones; List and Get read rows back through
 * SummaryOf, and Get adds the four large columns. SQL runs through Statement, which ties
 * parameters to their order of binding and turns SQLite errors into Error. A column added or moved
 * must therefore change in the schema, the insert, the select lists and the column numbers
 * together.
 */
#include "history/HistoryStore.h"

#include "core/DateTime.h"
#include "core/Error.h"
#include "transaction/CardDataMasking.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace zkt::history {

namespace {

struct StatementFinalize {
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

// Ids only grow, and AUTOINCREMENT keeps the id of a deleted row from being given again. Pruning
// and the newest-first order rely on this. IF NOT EXISTS leaves a table that is already there as
// it is, so a changed column list does not reach existing files.
constexpr const char *Schema = R"(
CREATE TABLE IF NOT EXISTS exchanges (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    time_ms INTEGER NOT NULL,
    source TEXT NOT NULL,
    kind TEXT NOT NULL,
    road TEXT NOT NULL,
    url TEXT NOT NULL,
    duration_ms INTEGER NOT NULL,
    http_status INTEGER NOT NULL,
    codes TEXT NOT NULL,
    outcome TEXT NOT NULL,
    tranz_azon TEXT NOT NULL,
    inputs TEXT NOT NULL,
    answer_rows TEXT NOT NULL,
    failure TEXT NOT NULL,
    request BLOB NOT NULL,
    response BLOB NOT NULL
);
)";

// The columns List reads; Get adds the big ones after them.
constexpr const char *SummaryColumns = "id, time_ms, source, kind, road, url, duration_ms, "
                                       "http_status, codes, outcome, tranz_azon, failure";

// Codes travel as one line each: a code never holds a line break.
std::string JoinedCodes(const std::vector<std::string> &codes)
{
    // Two codes "A" and "B" are stored as "A\nB", which SplitCodes cuts apart again.
    std::string text;
    for (const auto &code : codes)
        text += (text.empty() ? "" : "\n") + code;
    return text;
}

std::vector<std::string> SplitCodes(const std::string &text)
{
    std::vector<std::string> codes;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        // On the last code end is npos, and substr cuts the oversized length at the end of the
        // text. An empty text never enters the loop and gives no codes.
        codes.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return codes;
}

// One prepared statement, finalized when it goes out of scope. Bind the values in the order of the
// question marks, then call Step; Text and Number are valid only after a Step that returned true.
// Parameters count from 1, hence the increment before use, while result columns count from 0.
class Statement {
  public:
    Statement(sqlite3 *database, const std::string &sql, const std::string &path) : FPath(path)
    {
        sqlite3_stmt *prepared = nullptr;
        // A failed prepare leaves no statement to ask for its connection, so Fail is given the
        // database directly.
        if (sqlite3_prepare_v2(database, sql.c_str(), -1, &prepared, nullptr) != SQLITE_OK)
            Fail(database);
        FStatement.reset(prepared);
    }
    void Bind(const std::string &text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. Add needs this, as it
        // binds temporaries that are gone before Step runs.
        sqlite3_bind_text(FStatement.get(), ++FIndex, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    }
    void BindBytes(const std::string &bytes)
    {
        // An empty string still has a non-null data pointer, so it is stored as a blob of length
        // zero and not as NULL, which the NOT NULL columns would refuse.
        sqlite3_bind_blob(FStatement.get(), ++FIndex, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT);
    }
    void Bind(std::int64_t number) { sqlite3_bind_int64(FStatement.get(), ++FIndex, number); }
    // True while a row is there.
    bool Step()
    {
        const int status = sqlite3_step(FStatement.get());
        if (status == SQLITE_ROW)
            return true;
        // A lock held by another process longer than the busy timeout also ends here, as an Error.
        if (status != SQLITE_DONE)
            Fail(sqlite3_db_handle(FStatement.get()));
        return false;
    }
    std::string Text(int column) const
    {
        // Read by pointer and length, so a zero byte inside a request or response does not cut it
        // short. SQLite gives a null pointer for an empty blob, which becomes an empty string.
        const auto *bytes =
            static_cast<const char *>(sqlite3_column_blob(FStatement.get(), column));
        return bytes ? std::string(bytes, static_cast<std::size_t>(
                                              sqlite3_column_bytes(FStatement.get(), column)))
                     : std::string();
    }
    std::int64_t Number(int column) const { return sqlite3_column_int64(FStatement.get(), column); }

  private:
    [[noreturn]] void Fail(sqlite3 *database) const
    {
        throw Error("The history \"" + FPath + "\": " + sqlite3_errmsg(database));
    }
    std::string FPath;
    StatementHandle FStatement;
    int FIndex = 0;
};

// The numbers are positions in SummaryColumns, 0 to 11, and must follow its order. Inputs, answer
// rows, request and response stay empty here.
HistoryEntry SummaryOf(const Statement &row)
{
    HistoryEntry entry;
    entry.id = row.Number(0);
    entry.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(row.Number(1)));
    entry.source = row.Text(2);
    entry.kind = row.Text(3);
    entry.road = row.Text(4);
    entry.url = row.Text(5);
    entry.durationMs = row.Number(6);
    entry.httpStatus = static_cast<int>(row.Number(7));
    entry.codes = SplitCodes(row.Text(8));
    entry.outcome = row.Text(9);
    entry.tranzAzon = row.Text(10);
    entry.failure = row.Text(11);
    return entry;
}

// The file is made before SQLite opens it, so it is never readable by others,
// not even for a moment; SQLite gives its journals the same mode.
void CreatePrivateFile(const std::string &path)
{
    // An error in making the folder is not lost: the open below then fails and names the reason.
    const auto folder = std::filesystem::path(path).parent_path();
    std::error_code ignored;
    if (!folder.empty())
        std::filesystem::create_directories(folder, ignored);
    // Without O_EXCL it is no error when another process makes the file between the constructor's
    // stat and this call.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Error("The history \"" + path + "\" cannot be created: " + std::strerror(errno));
    ::close(fd);
}

} // namespace

std::string DefaultHistoryPath(const char *zktHistory, const char *xdgStateHome, const char *home)
{
    // ZKT_HISTORY is taken as it stands, even when relative; only the other two must begin with a
    // slash.
    if (zktHistory && *zktHistory)
        return zktHistory;
    const auto absolute = [](const char *path) { return path && path[0] == '/'; };
    std::filesystem::path folder;
    // Relative values are ignored, as the XDG base directory rules ask.
    if (absolute(xdgStateHome))
        folder = xdgStateHome;
    else if (absolute(home))
        folder = std::filesystem::path(home) / ".local" / "state";
    else
        return {};
    // With only HOME=/home/u set, this gives /home/u/.local/state/zam-kosarix-tool/history.sqlite.
    return (folder / "zam-kosarix-tool" / "history.sqlite").string();
}

std::string DefaultHistoryPath()
{
    return DefaultHistoryPath(std::getenv("ZKT_HISTORY"), std::getenv("XDG_STATE_HOME"),
                              std::getenv("HOME"));
}

HistoryStore::HistoryStore(const std::string &path, std::size_t keep) : FPath(path), FKeep(keep)
{
    if (path.empty())
        throw Error("There is no place for the history: neither XDG_STATE_HOME nor HOME is set.");
    struct stat status {};
    // The open below lacks SQLITE_OPEN_CREATE, so the file must exist by then. SQLite takes an
    // empty file as a new database.
    if (::stat(path.c_str(), &status) != 0)
        CreatePrivateFile(path);
    sqlite3 *opened = nullptr;
    const int result = sqlite3_open_v2(path.c_str(), &opened,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // SQLite usually hands back a handle even when opening fails. It is owned before the check, so
    // the throw closes it and the message can still be read from it.
    FDatabase.reset(opened);
    if (result != SQLITE_OK)
        throw Error("The history \"" + path +
                    "\" cannot be opened: " + (opened ? sqlite3_errmsg(opened) : "out of memory"));
    // The window and a zkt run may write at the same moment.
    sqlite3_busy_timeout(FDatabase.get(), 2000);
    char *message = nullptr;
    // SQLite reads the file only when a statement needs it, so a file that is no database is
    // noticed here and not at the open.
    if (sqlite3_exec(FDatabase.get(), Schema, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw Error("The history \"" + path + "\" cannot be used: " + text);
    }
}

std::int64_t HistoryStore::Add(const HistoryEntry &entry)
{
    // The binds below must keep the order of this column list; there are fifteen of both.
    Statement insert(FDatabase.get(),
                     "INSERT INTO exchanges (time_ms, source, kind, road, url, duration_ms, "
                     "http_status, codes, outcome, tranz_azon, inputs, answer_rows, failure, "
                     "request, response) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     FPath);
    insert.Bind(std::chrono::duration_cast<std::chrono::milliseconds>(entry.time.time_since_epoch())
                    .count());
    insert.Bind(entry.source);
    insert.Bind(entry.kind);
    insert.Bind(entry.road);
    insert.Bind(entry.url);
    insert.Bind(entry.durationMs);
    insert.Bind(static_cast<std::int64_t>(entry.httpStatus));
    insert.Bind(JoinedCodes(entry.codes));
    insert.Bind(entry.outcome);
    insert.Bind(entry.tranzAzon);
    insert.Bind(MaskedCardRows(entry.inputs).Text());
    insert.Bind(MaskedCardRows(entry.answerRows).Text());
    insert.Bind(MaskedCardData(entry.failure));
    insert.BindBytes(MaskedCardData(entry.request));
    insert.BindBytes(MaskedCardData(entry.response));
    insert.Step();
    const std::int64_t id = sqlite3_last_insert_rowid(FDatabase.get());
    // A limit of 0 keeps everything.
    if (FKeep > 0) {
        // The subquery finds the newest id that is past the limit. With a limit of 3 and ids 1 to
        // 5, it skips 5, 4 and 3 and finds 2, so 1 and 2 go. With no more rows than the limit it
        // yields NULL, the comparison is not true and nothing is deleted.
        Statement prune(FDatabase.get(),
                        "DELETE FROM exchanges WHERE id <= (SELECT id FROM exchanges "
                        "ORDER BY id DESC LIMIT 1 OFFSET ?)",
                        FPath);
        prune.Bind(static_cast<std::int64_t>(FKeep));
        prune.Step();
    }
    return id;
}

std::vector<HistoryEntry> HistoryStore::List(const HistoryFilter &filter) const
{
    // "WHERE 1" holds for all rows, so each filter can be added with AND whether or not another
    // came before it.
    std::string sql = std::string("SELECT ") + SummaryColumns + " FROM exchanges WHERE 1";
    if (!filter.kind.empty())
        sql += " AND kind = ?";
    if (!filter.outcome.empty())
        sql += " AND outcome = ?";
    if (!filter.source.empty())
        sql += " AND source = ?";
    sql += " ORDER BY id DESC";
    if (filter.limit > 0)
        sql += " LIMIT " + std::to_string(filter.limit);
    Statement select(FDatabase.get(), sql, FPath);
    // Same order and same emptiness test as the conditions above; otherwise a value would be bound
    // to the wrong question mark.
    for (const std::string *value : {&filter.kind, &filter.outcome, &filter.source})
        if (!value->empty())
            select.Bind(*value);
    std::vector<HistoryEntry> entries;
    while (select.Step())
        entries.push_back(SummaryOf(select));
    return entries;
}

std::optional<HistoryEntry> HistoryStore::Get(std::int64_t id) const
{
    Statement select(FDatabase.get(),
                     std::string("SELECT ") + SummaryColumns +
                         ", inputs, answer_rows, request, response FROM exchanges WHERE id = ?",
                     FPath);
    select.Bind(id);
    if (!select.Step())
        return std::nullopt;
    HistoryEntry entry = SummaryOf(select);
    // Columns 12 to 15 follow the twelve of SummaryColumns.
    entry.inputs = NameValueList::FromText(select.Text(12));
    entry.answerRows = NameValueList::FromText(select.Text(13));
    entry.request = select.Text(14);
    entry.response = select.Text(15);
    return entry;
}

std::size_t HistoryStore::Count() const
{
    Statement count(FDatabase.get(), "SELECT count(*) FROM exchanges", FPath);
    // count(*) gives one row even for an empty table, so the result of Step needs no check.
    count.Step();
    return static_cast<std::size_t>(count.Number(0));
}

std::string IsoTime(std::chrono::system_clock::time_point time)
{
    // 1500 ms after the epoch splits into second 1 and remainder 500: "1970-01-01T00:00:01.500Z".
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

std::string ListTime(std::chrono::system_clock::time_point time)
{
    // In this pattern nn is the minutes, as mm is already the month.
    return FormatDateTime("yyyy.mm.dd hh:nn:ss", time);
}

} // namespace zkt::history
