#pragma once

#include "core/Error.h"
#include "sandbox/Payment.h"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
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
// time. The HTTP server runs handlers on a pool of threads; they take turns
// through Transaction, whose work is short (no waiting inside), so one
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

      private:
        friend class SandboxStore;
        explicit Session(SandboxStore &store) : FStore(store) {}
        SandboxStore &FStore;
    };

    // Runs work inside one SQLite transaction and returns once it is
    // committed; work that throws is rolled back. Works that come while
    // another one runs share its COMMIT (group commit): each runs in a
    // savepoint of its own, so a failed one undoes only itself, and none
    // returns before the COMMIT that holds it. What is returned is in the
    // WAL, so it survives a crash of the sandbox.
    template <class Work>
    auto Transaction(Work &&work)
    {
        std::unique_lock lock = Enter();
        Session session(*this);
        using Result = decltype(work(session));
        if constexpr (std::is_void_v<Result>) {
            Attempt(lock, [&] { work(session); });
        } else {
            std::optional<Result> result;
            Attempt(lock, [&] { result.emplace(work(session)); });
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

    // Waits for the store, and opens the shared transaction when none is or
    // else the work's savepoint.
    std::unique_lock<std::mutex> Enter();
    template <class Step>
    void Attempt(std::unique_lock<std::mutex> &lock, Step &&step)
    {
        const bool first = FBatchWorks == 1;
        try {
            step();
        } catch (...) {
            Abandon(lock, first);
            throw;
        }
        Keep(lock, first);
    }
    // Releases the work's savepoint and waits for its COMMIT.
    // first: the work opened the transaction, and has no savepoint.
    void Keep(std::unique_lock<std::mutex> &lock, bool first);
    // Undoes the work alone; the others of its batch are still committed.
    void Abandon(std::unique_lock<std::mutex> &lock, bool first) noexcept;
    // Commits the open transaction when no other work is coming (or the batch
    // is full), or waits until the work that does has committed it. Throws
    // when that COMMIT fails.
    void Settle(std::unique_lock<std::mutex> &lock);

    // Undoes the open transaction and the counter numbers it reserved.
    void RollBack() noexcept;

    // Counter numbers reserved in the database and not handed out yet; they
    // are handed out only once the batch that reserved them is committed.
    struct NumberBlock {
        std::int64_t next = 1;
        std::int64_t last = 0;
        std::uint64_t batch = 0;
    };
    std::unordered_map<std::string, NumberBlock> FNumberBlocks;

    SqlitePtr FDatabase;
    std::mutex FMutex;
    std::unordered_map<std::string, StatementPtr> FStatements;

    // Group commit: the batch of works in the open transaction, and those
    // that wait for the store to join it.
    std::atomic<int> FArriving = 0;
    bool FOpen = false;
    std::uint64_t FBatch = 1;       // the open batch, or the next one
    std::uint64_t FSettled = 0;     // the last batch committed or failed
    std::uint64_t FFailedBatch = 0; // the last batch whose COMMIT failed
    std::string FFailure;
    int FBatchWorks = 0;
    std::condition_variable FCommitted;
};

} // namespace zkt::sandbox
