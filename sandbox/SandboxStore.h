#pragma once

#include "core/Error.h"
#include "sandbox/Payment.h"

#include <sqlite3.h>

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

    // Runs work inside one SQLite transaction, committed when work returns
    // and rolled back when it throws.
    template <class Work>
    auto Transaction(Work &&work)
    {
        std::lock_guard lock(FMutex);
        Run(BeginSql);
        try {
            Session session(*this);
            if constexpr (std::is_void_v<decltype(work(session))>) {
                work(session);
                Run(CommitSql);
            } else {
                auto result = work(session);
                Run(CommitSql);
                return result;
            }
        } catch (...) {
            RollBack();
            throw;
        }
    }

  private:
    void Open(const std::string &path);
    void Execute(const char *sql);
    // A statement without rows, prepared once.
    void Run(const std::string &sql);
    static const std::string BeginSql;
    static const std::string CommitSql;
    sqlite3_stmt *Prepare(const std::string &sql);
    [[noreturn]] void Fail(std::string_view what) const;

    // Undoes the open transaction and the counter numbers it reserved.
    void RollBack() noexcept;

    // Counter numbers reserved in the database and not handed out yet.
    struct NumberBlock {
        std::int64_t next = 1;
        std::int64_t last = 0;
    };
    std::unordered_map<std::string, NumberBlock> FNumberBlocks;

    SqlitePtr FDatabase;
    std::mutex FMutex;
    std::unordered_map<std::string, StatementPtr> FStatements;
};

} // namespace zkt::sandbox
