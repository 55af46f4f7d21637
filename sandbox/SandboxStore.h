#pragma once

#include "core/Error.h"
#include "sandbox/Payment.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace zkt::sandbox {

struct SqliteClose {
    void operator()(sqlite3 *database) const { sqlite3_close_v2(database); }
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteClose>;

struct SqliteFinalize {
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, SqliteFinalize>;

// The database cannot be opened or prepared; the message names the file.
class StoreOpenError : public Error {
  public:
    using Error::Error;
};

// A workflow instance of the middleware, kept so getWorkflowState can answer
// for it later; a three-party start names its payment.
struct WorkflowRecord {
    std::string instanceId;
    std::string templateName;
    std::string startTime;
    std::string endTime;
    bool completed = false;
    bool timeout = false;
    std::string result;
    std::string posId;
    std::string transactionId;
};

// A crediting of a payment.
struct Credit {
    std::string creditId;
    std::string posId;
    std::string transactionId;
    std::int64_t amount = 0;
    std::string authorizationCode;
    std::string time;
};

// What a query asks for; empty texts do not filter.
struct PaymentFilter {
    std::string posId;
    std::string transactionId;
    std::string from; // start times at or after, "yyyy.mm.dd hh:nn:ss"
    std::string to;   // start times at or before
    int limit = 10;
};

// The sandbox's state in SQLite: one connection, used by one thread at a
// time. The HTTP server runs handlers on a pool of threads; their works run
// one after another on the connection (no waiting inside), which is both
// simple and fast enough, and it is the only form ":memory:" allows. A file
// is held exclusively: a second sandbox on the same file cannot start.
class SandboxStore {
  public:
    // Opens or creates the database (":memory:" for one that lives with the
    // object). Throws StoreOpenError naming the file and SQLite's reason.
    explicit SandboxStore(const std::string &path);

    // The operations of one transaction; valid only inside Transaction.
    class Session {
      public:
        // The next number of a named counter, from 1, never handed out before:
        // counters survive restarts (with a gap after one).
        std::int64_t NextNumber(std::string_view counter);

        std::optional<Payment> FindPayment(std::string_view posId, std::string_view transactionId);
        void InsertPayment(const Payment &payment);
        void UpdatePayment(const Payment &payment);
        // Newest first.
        std::vector<Payment> QueryPayments(const PaymentFilter &filter);
        // Every POS's payments, newest first, at most limit of them.
        std::vector<Payment> RecentPayments(int limit);
        // Pending payments whose deadline has come become timed out.
        void ExpireOverdue(std::int64_t nowMs, const std::string &endTime);

        void InsertCredit(const Credit &credit);
        void InsertWorkflow(const WorkflowRecord &workflow);
        void UpdateWorkflow(const WorkflowRecord &workflow);
        std::optional<WorkflowRecord> FindWorkflow(std::string_view instanceId);

      private:
        friend class SandboxStore;
        explicit Session(SandboxStore &store) : FStore(store) {}
        SandboxStore &FStore;
    };

    // Runs work inside one SQLite transaction and returns once it is
    // committed; work that throws is rolled back. Works that come while a
    // batch runs wait for the next one, which runs them all and commits them
    // together (group commit) on the thread of one of them; each runs in a
    // savepoint of its own, so a failed one undoes only itself, and none
    // returns before the COMMIT that holds it. What is returned is in the
    // WAL, so it survives a crash of the sandbox. The work may run on another
    // thread than the caller's.
    template <class Work>
    auto Transaction(Work &&work)
    {
        Session session(*this);
        using Result = decltype(work(session));
        if constexpr (std::is_void_v<Result>) {
            auto step = [&] { work(session); };
            Submit(StepOf(step));
        } else {
            std::optional<Result> result;
            auto step = [&] { result.emplace(work(session)); };
            Submit(StepOf(step));
            return std::move(*result);
        }
    }

    // Session::NextNumber in a transaction of its own, which is needed only
    // when the numbers reserved (and committed) run out.
    std::int64_t NextNumber(std::string_view counter);

  private:
    void Open(const std::string &path);
    void Execute(const char *sql);
    // A statement without rows, prepared once.
    void Run(const std::string &sql);
    static const std::string BeginSql;
    static const std::string CommitSql;
    sqlite3_stmt *Prepare(const std::string &sql);
    [[noreturn]] void Fail(std::string_view what) const;

    // A work as the batch that runs it sees it: its step, and what became of it.
    struct QueuedWork {
        QueuedWork(void (*run)(void *), void *step) : run(run), step(step) {}
        void (*run)(void *step);
        void *step;
        std::exception_ptr failure;
        // Queued, then Done, or Leading: its thread runs the next batch.
        std::atomic<std::uint32_t> state = 0;
    };
    template <class Step>
    static QueuedWork StepOf(Step &step)
    {
        return QueuedWork([](void *s) { (*static_cast<Step *>(s))(); }, &step);
    }
    // Runs the work in a batch (its own or one another thread leads) and
    // returns once that batch is committed; rethrows the work's failure or
    // the COMMIT's.
    void Submit(QueuedWork &&work);
    // Runs one batch: first and the works queued meanwhile; hands the next
    // batch to the first work that comes while it runs.
    void Lead(QueuedWork &first);
    // The works of one batch in one transaction, each in a savepoint when
    // there are several.
    void RunBatch(std::span<QueuedWork *const> batch);
    // Runs one work of a batch; false when the transaction was lost with it.
    bool RunWork(QueuedWork &work, bool alone);

    // Undoes the open transaction and the counter numbers it reserved.
    void RollBack() noexcept;

    // Counter numbers reserved in the database and not handed out yet; they
    // are handed out only once the batch that reserved them is committed.
    struct NumberBlock {
        std::int64_t next = 1;
        std::int64_t last = 0;
        std::uint64_t batch = 0;
    };
    // Held only for a look at the blocks, never while SQLite works: a number
    // from a committed block is had without waiting for a batch.
    std::mutex FNumbersMutex;
    std::unordered_map<std::string, NumberBlock> FNumberBlocks;
    std::uint64_t FCommittedBatch = 0; // the last batch whose COMMIT succeeded

    SqlitePtr FDatabase;
    std::unordered_map<std::string, StatementPtr> FStatements;
    std::uint64_t FBatch = 0; // the batch that runs, or ran last

    // Works waiting for the next batch, and whether a thread leads one now;
    // held for a push or a swap only.
    std::mutex FQueueMutex;
    std::vector<QueuedWork *> FQueue;
    bool FLeading = false;
};

} // namespace zkt::sandbox
