#include "sandbox/SandboxStore.h"

#include "core/Error.h"
#include "sandbox/StoreQuery.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace zkt::sandbox {

namespace {

constexpr int SchemaVersion = 1;

// How large the WAL grows before a checkpoint copies it into the file.
constexpr std::int64_t WalBytes = 40 * 1000 * 1000;

// Deferred works in one COMMIT at most, so that what a steady stream of them
// holds is committed now and then.
constexpr int MaxBatchWorks = 16;

// Failed batches remembered for their threads' AwaitCommits.
constexpr std::size_t KeptFailures = 64;

// The store whose transactions the current thread defers, and the batch its
// last deferred work joined (0: none waits).
thread_local const SandboxStore *t_deferringStore = nullptr;
thread_local std::uint64_t t_deferredBatch = 0;

// Each work of a shared transaction in a savepoint of its own.
const std::string SavepointSql = "SAVEPOINT work";
const std::string ReleaseSql = "RELEASE work";

std::string SchemaSql()
{
    std::string payments = "CREATE TABLE IF NOT EXISTS payments (";
    for (const auto &column : PaymentColumns()) {
        payments += column.name;
        payments += std::holds_alternative<std::string Payment::*>(column.member)
                        ? " TEXT NOT NULL, "
                        : " INTEGER NOT NULL, ";
    }
    payments += "PRIMARY KEY (pos_id, transaction_id));";
    return payments + R"(
CREATE INDEX IF NOT EXISTS payments_by_time ON payments (pos_id, start_time);
-- Every request expires the overdue open payments: an index, not a scan.
CREATE INDEX IF NOT EXISTS payments_by_deadline ON payments (state, deadline_ms);
CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS credits (
    credit_id TEXT PRIMARY KEY, pos_id TEXT NOT NULL, transaction_id TEXT NOT NULL,
    amount INTEGER NOT NULL, authorization_code TEXT NOT NULL, time TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS workflows (
    instance_id TEXT PRIMARY KEY, template_name TEXT NOT NULL, start_time TEXT NOT NULL,
    end_time TEXT NOT NULL, completed INTEGER NOT NULL, timeout INTEGER NOT NULL,
    result BLOB NOT NULL, pos_id TEXT NOT NULL, transaction_id TEXT NOT NULL);
)";
}

} // namespace

std::string Numbered(std::string_view prefix, std::int64_t number, int digits)
{
    // The magnitude unsigned: the smallest number has no positive twin.
    const auto magnitude =
        number < 0 ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, magnitude).ptr;
    const auto length = static_cast<int>(end - text) + (number < 0 ? 1 : 0);
    std::string numbered(prefix);
    if (number < 0)
        numbered += '-';
    numbered.append(static_cast<std::size_t>(std::max(digits - length, 0)), '0');
    return numbered.append(text, end);
}

const std::string SandboxStore::BeginSql = "BEGIN IMMEDIATE";
const std::string SandboxStore::CommitSql = "COMMIT";

SandboxStore::SandboxStore(const std::string &path)
{
    // SQLite's memory statistics put every allocation of every thread behind
    // one global mutex; nothing here reads them. Only possible before SQLite
    // is first used, and harmless to ask later.
    static std::once_flag noMemoryStatistics;
    std::call_once(noMemoryStatistics, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });

    // SQLite opens a file lazily: a folder that cannot be written in shows
    // only at the first statement, so every step's failure names the file.
    try {
        Open(path);
    } catch (const StoreOpenError &) {
        throw;
    } catch (const Error &failure) {
        throw StoreOpenError("Cannot open the sandbox database \"" + path +
                             "\": " + failure.what());
    }
}

void SandboxStore::Open(const std::string &path)
{
    sqlite3 *opened = nullptr;
    const int status =
        sqlite3_open_v2(path.c_str(), &opened,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    FDatabase.reset(opened);
    if (status != SQLITE_OK)
        throw Error(FDatabase ? sqlite3_errmsg(FDatabase.get()) : "out of memory");
    sqlite3_busy_timeout(FDatabase.get(), 5000);
    if (path != ":memory:") {
        // The sandbox is the file's only user: an exclusive lock spares every
        // transaction its file locks and the WAL its shared-memory index.
        Execute("PRAGMA locking_mode=EXCLUSIVE");
        // A new file gets small pages: a COMMIT writes each page it changed
        // whole into the WAL (a workflow's row, its key's index, often the
        // header), and while it writes, the other requests wait for the
        // store. A file made before keeps its pages.
        Execute("PRAGMA page_size=1024");
        // WAL and NORMAL: a committed payment is in the WAL file before its
        // answer goes out, so it survives a crash of the sandbox (not one of
        // the machine) without an fsync per commit.
        Execute("PRAGMA journal_mode=WAL");
        Execute("PRAGMA synchronous=NORMAL");
        // A checkpoint (the WAL copied into the file, with two fsyncs) runs in
        // the committing request while every other one waits for the store.
        // A WAL of some 40 MB (the default is 4 MB) makes a tenth of the
        // checkpoints and fsyncs for about the same pages copied; every
        // commit is in the WAL before its answer all the same.
        Query pageSize(Prepare("PRAGMA page_size"));
        pageSize.Step();
        const std::string walPages =
            std::to_string(WalBytes / std::max<std::int64_t>(pageSize.Number(0), 512));
        Execute(("PRAGMA wal_autocheckpoint=" + walPages).c_str());
    }

    Query version(Prepare("PRAGMA user_version"));
    version.Step();
    const auto found = version.Number(0);
    if (found != 0 && found != SchemaVersion)
        throw StoreOpenError("The database \"" + path +
                             "\" is not a sandbox database of this version (" +
                             std::to_string(found) + ").");
    const std::string schema =
        SchemaSql() + "PRAGMA user_version = " + std::to_string(SchemaVersion) + ";";
    char *message = nullptr;
    if (sqlite3_exec(FDatabase.get(), schema.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string reason = message ? message : "unknown error";
        sqlite3_free(message);
        throw Error(reason);
    }
}

void SandboxStore::Execute(const char *sql)
{
    if (sqlite3_exec(FDatabase.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        Fail(std::string("The sandbox database failed (") + sql + ")");
}

void SandboxStore::Run(const std::string &sql)
{
    sqlite3_stmt *statement = Prepare(sql);
    int status = SQLITE_ROW;
    while (status == SQLITE_ROW)
        status = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (status != SQLITE_DONE)
        Fail("The sandbox database failed (" + sql + ")");
}

SandboxStore::~SandboxStore()
{
    // A deferred batch nobody asked for (its answers never went out) is kept.
    if (FOpen)
        sqlite3_exec(FDatabase.get(), "COMMIT", nullptr, nullptr, nullptr);
}

void SandboxStore::RunWork(WorkStep work)
{
    const bool defers = t_deferringStore == this;
    std::lock_guard lock(FMutex);
    if (defers && t_deferredBatch != 0 && !(FOpen && FBatch == t_deferredBatch)) {
        // The thread's last batch is settled: a lost one fails this request
        // before it can answer as if it were kept.
        if (std::string failure = FailureOf(std::exchange(t_deferredBatch, 0)); !failure.empty())
            throw Error(failure);
    }
    Enter();
    const bool first = FBatchWorks == 0;
    try {
        work.run(work.step);
        if (!first)
            Run(ReleaseSql);
    } catch (...) {
        Abandon(first);
        throw;
    }
    ++FBatchWorks;
    if (defers) {
        t_deferredBatch = FBatch;
        // Committed when the thread's answer is ready (AwaitCommits), with
        // the works that came meanwhile.
        if (FBatchWorks < MaxBatchWorks)
            return;
    }
    const std::uint64_t batch = FBatch;
    CommitOpen();
    if (defers)
        t_deferredBatch = 0;
    if (std::string failure = FailureOf(batch); !failure.empty())
        throw Error(failure);
}

void SandboxStore::Enter()
{
    if (!FOpen) {
        // The first work of a batch needs no savepoint: nobody joins while it
        // runs, and a ROLLBACK undoes it alone.
        Run(BeginSql);
        FOpen = true;
        ++FBatch;
        FBatchWorks = 0;
        return;
    }
    Run(SavepointSql);
}

void SandboxStore::Abandon(bool first) noexcept
{
    if (first) {
        RollBack();
        FOpen = false;
        FCommittedBatch = FBatch;
        return;
    }
    // Blocks reserved by the batch's other works go too: numbers are skipped,
    // never handed out twice.
    {
        std::lock_guard lock(FNumbersMutex);
        FNumberBlocks.clear();
    }
    if (sqlite3_exec(FDatabase.get(), "ROLLBACK TO work; RELEASE work", nullptr, nullptr,
                     nullptr) == SQLITE_OK)
        return;
    // SQLite has rolled the whole transaction back already (a full disk,
    // say): the batch's other works are lost with it.
    std::string failure =
        std::string("The sandbox database failed: ") + sqlite3_errmsg(FDatabase.get());
    RollBack();
    FOpen = false;
    NoteFailure(FBatch, std::move(failure));
}

void SandboxStore::CommitOpen()
{
    FOpen = false;
    try {
        Run(CommitSql);
    } catch (const Error &failure) {
        RollBack();
        NoteFailure(FBatch, failure.what());
    }
    FCommittedBatch = FBatch;
}

void SandboxStore::NoteFailure(std::uint64_t batch, std::string failure)
{
    FFailures[batch] = std::move(failure);
    if (FFailures.size() > KeptFailures)
        FFailures.erase(FFailures.begin());
    FLatestFailure = batch;
    FCommittedBatch = batch;
}

std::string SandboxStore::FailureOf(std::uint64_t batch) const
{
    if (FLatestFailure < batch)
        return {};
    const auto found = FFailures.find(batch);
    return found == FFailures.end() ? std::string() : found->second;
}

void SandboxStore::DeferCommits()
{
    t_deferringStore = this;
}

std::uint64_t SandboxStore::TakeDeferred() const
{
    return t_deferringStore == this ? std::exchange(t_deferredBatch, 0) : 0;
}

std::string SandboxStore::AwaitCommits(std::uint64_t first, std::uint64_t last)
{
    if (last == 0)
        return {};
    if (last <= FCommittedBatch && FLatestFailure < first)
        return {};
    std::lock_guard lock(FMutex);
    // Batches are committed in turn: the last one's COMMIT settles the others.
    if (FOpen && FBatch == last)
        CommitOpen();
    const auto failed = FFailures.lower_bound(first);
    return failed != FFailures.end() && failed->first <= last ? failed->second : std::string();
}

void SandboxStore::RollBack() noexcept
{
    sqlite3_exec(FDatabase.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    std::lock_guard lock(FNumbersMutex);
    FNumberBlocks.clear();
}

std::int64_t SandboxStore::NextNumber(std::string_view counter)
{
    {
        std::lock_guard lock(FNumbersMutex);
        const auto found = FNumberBlocks.find(std::string(counter));
        if (found != FNumberBlocks.end()) {
            NumberBlock &block = found->second;
            if (block.batch <= FCommittedBatch && block.next <= block.last)
                return block.next++;
        }
    }
    return Transaction([counter](Session &s) { return s.NextNumber(counter); });
}

sqlite3_stmt *SandboxStore::Prepare(const std::string &sql)
{
    auto found = FStatements.find(sql);
    if (found != FStatements.end())
        return found->second.get();
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v3(FDatabase.get(), sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement,
                           nullptr) != SQLITE_OK)
        Fail("The sandbox database cannot prepare a statement");
    FStatements.emplace(sql, StatementPtr(statement));
    return statement;
}

void SandboxStore::Fail(std::string_view what) const
{
    throw Error(std::string(what) + ": " +
                (FDatabase ? sqlite3_errmsg(FDatabase.get()) : "out of memory"));
}

} // namespace zkt::sandbox
