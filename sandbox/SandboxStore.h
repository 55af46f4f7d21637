#pragma once

#include "core/Error.h"
#include "sandbox/Payment.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// A counter's number as the ids that carry it show it: the prefix, then the
// number with leading zeros to at least digits digits.
std::string Numbered(std::string_view prefix, std::int64_t number, int digits);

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
// time. The HTTP server runs its handlers on one thread, tests and tools may
// call from others; they take turns through Transaction, whose work is short
// (no waiting inside), so one
// serialised connection is both simple and fast enough, and it is the only
// form ":memory:" allows. A file is held exclusively: a second sandbox on the
// same file cannot start.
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
        // How many payments are in each state (only the states some are in).
        std::vector<std::pair<std::string, std::int64_t>> PaymentsByState();
        // Forgets every payment, credit and workflow; the counters stay, so
        // no number is handed out twice.
        void ForgetAll();

      private:
        friend class SandboxStore;
        explicit Session(SandboxStore &store) : FStore(store) {}
        SandboxStore &FStore;
    };

    // Runs work inside one SQLite transaction and returns once it is
    // committed; work that throws is rolled back. On a thread that defers its
    // commits (DeferCommits) it returns before, and the work's COMMIT waits
    // for AwaitCommits, for the next work of a thread that does not defer or
    // for a full batch: works that come meanwhile share it (group commit).
    // Each runs in a savepoint of its own, so a failed one undoes only
    // itself. What is committed is in the WAL, so it survives a crash of the
    // sandbox.
    template <class Work>
    auto Transaction(Work &&work)
    {
        Session session(*this);
        using Result = decltype(work(session));
        if constexpr (std::is_void_v<Result>) {
            auto step = [&] { work(session); };
            RunWork(StepOf(step));
        } else {
            std::optional<Result> result;
            auto step = [&] { result.emplace(work(session)); };
            RunWork(StepOf(step));
            return std::move(*result);
        }
    }

    // The calling thread's transactions return before their COMMIT, for a
    // server that holds every answer back until AwaitCommits has returned:
    // the thread goes on with its answer while other works join the COMMIT,
    // instead of sleeping until it is done.
    void DeferCommits();
    // Commits what the calling thread's transactions have left open (with
    // the works of other threads that joined them); returns the COMMIT's
    // failure, empty when every work is kept. Those works are then lost, and
    // their answers must not go out.
    std::string AwaitCommits()
    {
        const std::uint64_t mark = TakeDeferred();
        return AwaitCommits(mark, mark);
    }
    // The same in two steps, for a server that answers several requests at
    // once: the mark of what the calling thread's transactions have left
    // open since the last call (0: nothing), and the wait for the marks of
    // several, from the first to the last.
    std::uint64_t TakeDeferred() const;
    std::string AwaitCommits(std::uint64_t first, std::uint64_t last);

    ~SandboxStore();
    SandboxStore(const SandboxStore &) = delete;
    SandboxStore &operator=(const SandboxStore &) = delete;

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

    // A work's step, type-erased so the locking stays out of the header.
    struct WorkStep {
        void (*run)(void *step);
        void *step;
    };
    template <class Step>
    static WorkStep StepOf(Step &step)
    {
        return {[](void *s) { (*static_cast<Step *>(s))(); }, &step};
    }
    void RunWork(WorkStep work);
    // Opens the shared transaction when none is, else the work's savepoint.
    void Enter();
    // Undoes the work alone; the batch's other works stay.
    void Abandon(bool first) noexcept;
    // Commits the open batch; a failure is kept for AwaitCommits.
    void CommitOpen();
    // The failure of a settled batch; empty when it was committed.
    std::string FailureOf(std::uint64_t batch) const;
    void NoteFailure(std::uint64_t batch, std::string failure);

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
    // from a committed block is had without waiting for the store.
    std::mutex FNumbersMutex;
    std::unordered_map<std::string, NumberBlock> FNumberBlocks;

    SqlitePtr FDatabase;
    std::mutex FMutex; // the connection, and the batch below
    std::unordered_map<std::string, StatementPtr> FStatements;

    // Group commit: the batch of works in the open transaction.
    bool FOpen = false;
    std::uint64_t FBatch = 0; // the open batch, or the last one
    int FBatchWorks = 0;
    std::atomic<std::uint64_t> FCommittedBatch = 0; // every batch up to it is settled
    // Batches whose COMMIT failed (or whose transaction was lost), the latest
    // few: a thread asks for its own soon after.
    std::map<std::uint64_t, std::string> FFailures;
    std::atomic<std::uint64_t> FLatestFailure = 0;
};

} // namespace zkt::sandbox
