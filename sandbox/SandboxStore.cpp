#include "sandbox/SandboxStore.h"

#include "core/Error.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace zkt::sandbox {

namespace {

constexpr int SchemaVersion = 1;

// How large the WAL grows before a checkpoint copies it into the file.
constexpr std::int64_t WalBytes = 40 * 1000 * 1000;

// Counter numbers reserved in the database at a time.
constexpr std::int64_t NumberBlockSize = 100;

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

// A prepared statement in use: bound from 1, reset on leaving so the cached
// statement is ready for the next caller. Texts and blobs are bound where
// they are, not copied: whatever is bound outlives the query, whose bindings
// are cleared when it leaves.
class Query {
  public:
    explicit Query(sqlite3_stmt *statement) : FStatement(statement) {}
    ~Query()
    {
        sqlite3_reset(FStatement);
        sqlite3_clear_bindings(FStatement);
    }
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    Query &Bind(std::string_view text)
    {
        sqlite3_bind_text(FStatement, ++FIndex, text.data(), static_cast<int>(text.size()),
                          SQLITE_STATIC);
        return *this;
    }
    Query &Bind(std::int64_t number)
    {
        sqlite3_bind_int64(FStatement, ++FIndex, number);
        return *this;
    }
    Query &BindBlob(std::string_view bytes)
    {
        sqlite3_bind_blob(FStatement, ++FIndex, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_STATIC);
        return *this;
    }

    // True while there is a row; throws on failure.
    bool Step()
    {
        const int status = sqlite3_step(FStatement);
        if (status == SQLITE_ROW)
            return true;
        if (status == SQLITE_DONE)
            return false;
        throw Error(std::string("The sandbox database failed: ") +
                    sqlite3_errmsg(sqlite3_db_handle(FStatement)));
    }

    std::string Text(int column) const
    {
        const auto *text = sqlite3_column_text(FStatement, column);
        return text
                   ? std::string(reinterpret_cast<const char *>(text),
                                 static_cast<std::size_t>(sqlite3_column_bytes(FStatement, column)))
                   : std::string();
    }
    std::string Blob(int column) const
    {
        const auto *bytes = static_cast<const char *>(sqlite3_column_blob(FStatement, column));
        return bytes
                   ? std::string(bytes,
                                 static_cast<std::size_t>(sqlite3_column_bytes(FStatement, column)))
                   : std::string();
    }
    std::int64_t Number(int column) const { return sqlite3_column_int64(FStatement, column); }

  private:
    sqlite3_stmt *FStatement;
    int FIndex = 0;
};

void BindMember(Query &query, const Payment &payment, const PaymentMember &member)
{
    std::visit(
        [&](auto pointer) {
            using Value = std::remove_cvref_t<decltype(payment.*pointer)>;
            if constexpr (std::is_same_v<Value, std::string>)
                query.Bind(payment.*pointer);
            else
                query.Bind(static_cast<std::int64_t>(payment.*pointer));
        },
        member);
}

void ReadMember(const Query &query, int column, Payment &payment, const PaymentMember &member)
{
    std::visit(
        [&](auto pointer) {
            using Value = std::remove_cvref_t<decltype(payment.*pointer)>;
            if constexpr (std::is_same_v<Value, std::string>)
                payment.*pointer = query.Text(column);
            else if constexpr (std::is_same_v<Value, bool>)
                payment.*pointer = query.Number(column) != 0;
            else
                payment.*pointer = static_cast<Value>(query.Number(column));
        },
        member);
}

std::string ColumnList()
{
    std::string list;
    for (const auto &column : PaymentColumns()) {
        if (!list.empty())
            list += ", ";
        list += column.name;
    }
    return list;
}

Payment ReadPayment(const Query &query)
{
    Payment payment;
    int index = 0;
    for (const auto &column : PaymentColumns())
        ReadMember(query, index++, payment, column.member);
    return payment;
}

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
    const auto magnitude = number < 0 ? 0 - static_cast<std::uint64_t>(number)
                                      : static_cast<std::uint64_t>(number);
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

std::int64_t SandboxStore::Session::NextNumber(std::string_view counter)
{
    // The database keeps the highest number reserved; numbers are handed out
    // from the reserved block, so most requests write no counter at all. A
    // restart goes on after the block: numbers stay fresh, with a gap.
    {
        std::lock_guard lock(FStore.FNumbersMutex);
        NumberBlock &block = FStore.FNumberBlocks[std::string(counter)];
        if (block.next <= block.last)
            return block.next++;
    }
    static const std::string sql =
        "INSERT INTO counters (name, value) VALUES (?1, ?2) "
        "ON CONFLICT (name) DO UPDATE SET value = value + ?2 RETURNING value";
    Query query(FStore.Prepare(sql));
    query.Bind(counter).Bind(NumberBlockSize);
    if (!query.Step())
        throw Error("The sandbox database returned no counter value.");
    const std::int64_t last = query.Number(0);
    std::lock_guard lock(FStore.FNumbersMutex);
    NumberBlock &block = FStore.FNumberBlocks[std::string(counter)];
    block = {.next = last - NumberBlockSize + 1, .last = last, .batch = FStore.FBatch};
    return block.next++;
}

std::optional<Payment> SandboxStore::Session::FindPayment(std::string_view posId,
                                                          std::string_view transactionId)
{
    static const std::string sql =
        "SELECT " + ColumnList() + " FROM payments WHERE pos_id = ? AND transaction_id = ?";
    Query query(FStore.Prepare(sql));
    query.Bind(posId).Bind(transactionId);
    if (!query.Step())
        return std::nullopt;
    return ReadPayment(query);
}

void SandboxStore::Session::InsertPayment(const Payment &payment)
{
    static const std::string sql = [] {
        std::string marks;
        for (std::size_t i = 0; i < PaymentColumns().size(); ++i)
            marks += i == 0 ? "?" : ", ?";
        return "INSERT INTO payments (" + ColumnList() + ") VALUES (" + marks + ")";
    }();
    Query query(FStore.Prepare(sql));
    for (const auto &column : PaymentColumns())
        BindMember(query, payment, column.member);
    query.Step();
}

void SandboxStore::Session::UpdatePayment(const Payment &payment)
{
    const auto columns = PaymentColumns();
    static const std::string sql = [&columns] {
        std::string assignments;
        for (const auto &column : columns.subspan(2)) {
            if (!assignments.empty())
                assignments += ", ";
            assignments += std::string(column.name) + " = ?";
        }
        return "UPDATE payments SET " + assignments + " WHERE pos_id = ? AND transaction_id = ?";
    }();
    Query query(FStore.Prepare(sql));
    for (const auto &column : columns.subspan(2))
        BindMember(query, payment, column.member);
    query.Bind(payment.posId).Bind(payment.transactionId);
    query.Step();
}

std::vector<Payment> SandboxStore::Session::QueryPayments(const PaymentFilter &filter)
{
    static const std::string sql = "SELECT " + ColumnList() +
                                   " FROM payments WHERE pos_id = ?"
                                   " AND (? = '' OR transaction_id = ?)"
                                   " AND (? = '' OR start_time >= ?)"
                                   " AND (? = '' OR start_time <= ?)"
                                   " ORDER BY start_time DESC, rowid DESC LIMIT ?";
    Query query(FStore.Prepare(sql));
    query.Bind(filter.posId)
        .Bind(filter.transactionId)
        .Bind(filter.transactionId)
        .Bind(filter.from)
        .Bind(filter.from)
        .Bind(filter.to)
        .Bind(filter.to)
        .Bind(static_cast<std::int64_t>(filter.limit));
    std::vector<Payment> payments;
    while (query.Step())
        payments.push_back(ReadPayment(query));
    return payments;
}

std::vector<Payment> SandboxStore::Session::RecentPayments(int limit)
{
    Query query(FStore.Prepare("SELECT " + ColumnList() +
                               " FROM payments ORDER BY start_time DESC, rowid DESC LIMIT ?"));
    query.Bind(static_cast<std::int64_t>(limit));
    std::vector<Payment> payments;
    while (query.Step())
        payments.push_back(ReadPayment(query));
    return payments;
}

void SandboxStore::Session::ExpireOverdue(std::int64_t nowMs, const std::string &endTime)
{
    Query query(FStore.Prepare(
        "UPDATE payments SET state = ?, end_time = ? WHERE state = ? AND deadline_ms <= ?"));
    query.Bind(PaymentState::TimedOut).Bind(endTime).Bind(PaymentState::Pending).Bind(nowMs);
    query.Step();
}

void SandboxStore::Session::InsertCredit(const Credit &credit)
{
    Query query(FStore.Prepare("INSERT INTO credits (credit_id, pos_id, transaction_id, amount, "
                               "authorization_code, time) VALUES (?, ?, ?, ?, ?, ?)"));
    query.Bind(credit.creditId)
        .Bind(credit.posId)
        .Bind(credit.transactionId)
        .Bind(credit.amount)
        .Bind(credit.authorizationCode)
        .Bind(credit.time);
    query.Step();
}

void SandboxStore::Session::InsertWorkflow(const WorkflowRecord &workflow)
{
    static const std::string sql =
        "INSERT INTO workflows (instance_id, template_name, start_time, end_time, completed, "
        "timeout, result, pos_id, transaction_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
    Query query(FStore.Prepare(sql));
    query.Bind(workflow.instanceId)
        .Bind(workflow.templateName)
        .Bind(workflow.startTime)
        .Bind(workflow.endTime)
        .Bind(std::int64_t{workflow.completed})
        .Bind(std::int64_t{workflow.timeout})
        .BindBlob(workflow.result)
        .Bind(workflow.posId)
        .Bind(workflow.transactionId);
    query.Step();
}

void SandboxStore::Session::UpdateWorkflow(const WorkflowRecord &workflow)
{
    Query query(FStore.Prepare("UPDATE workflows SET end_time = ?, completed = ?, timeout = ?, "
                               "result = ? WHERE instance_id = ?"));
    query.Bind(workflow.endTime)
        .Bind(std::int64_t{workflow.completed})
        .Bind(std::int64_t{workflow.timeout})
        .BindBlob(workflow.result)
        .Bind(workflow.instanceId);
    query.Step();
}

std::optional<WorkflowRecord> SandboxStore::Session::FindWorkflow(std::string_view instanceId)
{
    Query query(FStore.Prepare("SELECT instance_id, template_name, start_time, end_time, "
                               "completed, timeout, result, pos_id, transaction_id "
                               "FROM workflows WHERE instance_id = ?"));
    query.Bind(instanceId);
    if (!query.Step())
        return std::nullopt;
    return WorkflowRecord{.instanceId = query.Text(0),
                          .templateName = query.Text(1),
                          .startTime = query.Text(2),
                          .endTime = query.Text(3),
                          .completed = query.Number(4) != 0,
                          .timeout = query.Number(5) != 0,
                          .result = query.Blob(6),
                          .posId = query.Text(7),
                          .transactionId = query.Text(8)};
}

} // namespace zkt::sandbox
