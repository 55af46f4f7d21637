#include "sandbox/SandboxStore.h"

#include "core/Error.h"

#include <algorithm>
#include <climits>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zkt::sandbox {

namespace {

constexpr int SchemaVersion = 1;

// Counter numbers reserved in the database at a time.
constexpr std::int64_t NumberBlockSize = 100;

// What became of a queued work (QueuedWork::state).
constexpr std::uint32_t Queued = 0;
constexpr std::uint32_t Done = 1;
constexpr std::uint32_t Leading = 2;

// A futex on the state word: a waiting work sleeps once, and is woken by the
// thread that settled it, with no lock of its own to take again on waking (as
// a condition variable's would be). The word may be gone by the time it is
// woken: the kernel wakes whoever waits on the address, and nobody is hurt.
std::uint32_t AwaitChange(std::atomic<std::uint32_t> &state, std::uint32_t from)
{
    for (;;) {
        const std::uint32_t now = state.load(std::memory_order_acquire);
        if (now != from)
            return now;
        syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&state), FUTEX_WAIT_PRIVATE, from,
                nullptr, nullptr, 0);
    }
}

void Settle(std::atomic<std::uint32_t> &state, std::uint32_t to)
{
    auto *address = reinterpret_cast<std::uint32_t *>(&state);
    state.store(to, std::memory_order_release);
    syscall(SYS_futex, address, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Each work of a shared transaction in a savepoint of its own.
const std::string SavepointSql = "SAVEPOINT work";
const std::string ReleaseSql = "RELEASE work";

// A prepared statement in use: bound from 1, reset on leaving so the cached
// statement is ready for the next caller.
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
                          SQLITE_TRANSIENT);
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
                          SQLITE_TRANSIENT);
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
        // WAL and NORMAL: a committed payment is in the WAL file before its
        // answer goes out, so it survives a crash of the sandbox (not one of
        // the machine) without an fsync per commit.
        Execute("PRAGMA journal_mode=WAL");
        Execute("PRAGMA synchronous=NORMAL");
        // A checkpoint (the WAL copied into the file, with two fsyncs) runs in
        // the committing request while every other one waits for the store.
        // A WAL ten times the default length (some 40 MB) makes a tenth of the
        // checkpoints and fsyncs for about the same pages copied; every
        // commit is in the WAL before its answer all the same.
        Execute("PRAGMA wal_autocheckpoint=10000");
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

void SandboxStore::Submit(QueuedWork &&work)
{
    bool leads = false;
    {
        std::lock_guard lock(FQueueMutex);
        if (FLeading)
            FQueue.push_back(&work);
        else
            leads = FLeading = true;
    }
    if (leads || AwaitChange(work.state, Queued) == Leading)
        Lead(work);
    if (work.failure)
        std::rethrow_exception(work.failure);
}

void SandboxStore::Lead(QueuedWork &first)
{
    // The leader's own list: the next leader may start before this one has
    // woken its batch.
    thread_local std::vector<QueuedWork *> batch;
    batch.assign(1, &first);
    {
        std::lock_guard lock(FQueueMutex);
        batch.insert(batch.end(), FQueue.begin(), FQueue.end());
        FQueue.clear();
    }
    RunBatch(batch);
    QueuedWork *next = nullptr;
    {
        std::lock_guard lock(FQueueMutex);
        if (FQueue.empty()) {
            FLeading = false;
        } else {
            next = FQueue.front();
            FQueue.erase(FQueue.begin());
        }
    }
    // The next batch first: its works have waited longest.
    if (next)
        Settle(next->state, Leading);
    for (QueuedWork *work : std::span(batch).subspan(1))
        Settle(work->state, Done);
}

void SandboxStore::RunBatch(std::span<QueuedWork *const> batch)
{
    if (batch.empty())
        return;
    ++FBatch;
    try {
        Run(BeginSql);
    } catch (...) {
        for (QueuedWork *work : batch)
            work->failure = std::current_exception();
        return;
    }
    const auto failKept = [](std::span<QueuedWork *const> works, std::exception_ptr failure) {
        for (QueuedWork *work : works)
            if (!work->failure)
                work->failure = failure;
    };
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (RunWork(*batch[i], batch.size() == 1))
            continue;
        // The transaction is gone, and with it what the works before this one
        // did; those after it start a new one.
        try {
            Fail("The sandbox database failed");
        } catch (const Error &) {
            failKept(batch.first(i), std::current_exception());
        }
        RunBatch(batch.subspan(i + 1));
        return;
    }
    try {
        Run(CommitSql);
    } catch (const Error &) {
        failKept(batch, std::current_exception());
        RollBack();
        return;
    }
    std::lock_guard lock(FNumbersMutex);
    FCommittedBatch = FBatch;
}

bool SandboxStore::RunWork(QueuedWork &work, bool alone)
{
    try {
        if (!alone)
            Run(SavepointSql);
        work.run(work.step);
        if (!alone)
            Run(ReleaseSql);
        return true;
    } catch (...) {
        work.failure = std::current_exception();
    }
    if (alone) {
        RollBack();
        return false;
    }
    // Blocks reserved by the batch's other works go too: numbers are skipped,
    // never handed out twice.
    {
        std::lock_guard lock(FNumbersMutex);
        FNumberBlocks.clear();
    }
    // Failing, SQLite has rolled the whole transaction back already (a full
    // disk, say).
    return sqlite3_exec(FDatabase.get(), "ROLLBACK TO work; RELEASE work", nullptr, nullptr,
                        nullptr) == SQLITE_OK;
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
    Query query(FStore.Prepare(
        "INSERT INTO workflows (instance_id, template_name, start_time, end_time, completed, "
        "timeout, result, pos_id, transaction_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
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
