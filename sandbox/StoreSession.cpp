// The operations of a store transaction (SandboxStore::Session).
#include "sandbox/SandboxStore.h"
#include "sandbox/StoreQuery.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace zkt::sandbox {

namespace {

// Bound by reference to the column's member: std::visit picks the member pointer held in the
// variant, and a string goes to Query as a view into payment itself. The payment must therefore
// stay alive and unchanged until the query has stepped. Other types are widened to a 64-bit
// integer, so a bool is stored as 1 or 0.
void BindMember(Query &query, const Payment &payment, const PaymentMember &member)
{
    std::visit(
        [&](auto pointer) {
            using Value = std::remove_cvref_t<decltype(payment.*pointer)>;
            // The choice must be made at compile time, as the integer cast in the other branch
            // would not compile for a string.
            if constexpr (std::is_same_v<Value, std::string>)
                query.Bind(payment.*pointer);
            else
                query.Bind(static_cast<std::int64_t>(payment.*pointer));
        },
        member);
}

// The reverse of BindMember. Columns count from 0 here, while bound marks count from 1. A NULL
// column reads as an empty string, zero or false.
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

// Joins the column names in the order of PaymentColumns(). ReadPayment and InsertPayment walk the
// same table, so this order is what ties a position in the SQL to a member of Payment.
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

// Reads by position, so the query must stand on a row (Step returned true) and its SELECT must
// begin with ColumnList().
Payment ReadPayment(const Query &query)
{
    Payment payment;
    int index = 0;
    for (const auto &column : PaymentColumns())
        ReadMember(query, index++, payment, column.member);
    return payment;
}

} // namespace

// For a counter with no row yet, the first call stores 100 and returns 1, and the next 99 calls
// return 2 to 100 from memory. The call after that raises the row to 200 and returns 101. The
// mutex is not held while the database statement runs.
std::int64_t SandboxStore::Session::NextNumber(std::string_view counter)
{
    // The database keeps the highest number reserved; numbers are handed out
    // from the reserved block, so most requests write no counter at all. A
    // restart goes on after the block: numbers stay fresh, with a gap.
    {
        std::lock_guard lock(FStore.FNumbersMutex);
        // A counter not seen before gets a default block here, which has to count as used up (next
        // above last) for the test below to go on to the database.
        NumberBlock &block = FStore.FNumberBlocks[std::string(counter)];
        if (block.next <= block.last)
            return block.next++;
    }
    // The marks are numbered because the block size is used twice but bound once. RETURNING gives
    // the value after the insert or the addition, which is the top of the new block.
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
    // With last = 200 the block starts at 200 - 100 + 1 = 101. It is stamped with the store's
    // current batch, and the first number is handed out at once.
    block = {.next = last - NumberBlockSize + 1, .last = last, .batch = FStore.FBatch};
    return block.next++;
}

std::optional<Payment> SandboxStore::Session::FindPayment(std::string_view posId,
                                                          std::string_view transactionId)
{
    // The text is built on the first call and kept, which relies on PaymentColumns() staying the
    // same while the program runs.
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
    // One mark for each column: three columns would give "?, ?, ?". The loop below binds in the
    // same order as ColumnList() names them.
    static const std::string sql = [] {
        std::string marks;
        for (std::size_t i = 0; i < PaymentColumns().size(); ++i)
            marks += i == 0 ? "?" : ", ?";
        return "INSERT INTO payments (" + ColumnList() + ") VALUES (" + marks + ")";
    }();
    Query query(FStore.Prepare(sql));
    for (const auto &column : PaymentColumns())
        BindMember(query, payment, column.member);
    // An INSERT yields no row, so the result says nothing; a failure, such as a broken constraint,
    // throws from Step.
    query.Step();
}

// Writes every column but the first two, which are taken to be the key: pos_id and transaction_id
// must stay first in PaymentColumns(), or another column would silently never be updated. A
// payment that is not in the table changes nothing and raises no error.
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
    // Must skip the same two columns as the SQL above, so that each value meets its own mark. The
    // key comes last because its marks stand in the WHERE clause.
    for (const auto &column : columns.subspan(2))
        BindMember(query, payment, column.member);
    query.Bind(payment.posId).Bind(payment.transactionId);
    query.Step();
}

// An empty filter value switches its condition off: with from empty, the test ? = '' is true and
// start_time is not looked at. Both time bounds are inclusive. Payments with equal start times
// come with the higher rowid first, which keeps the order stable.
std::vector<Payment> SandboxStore::Session::QueryPayments(const PaymentFilter &filter)
{
    static const std::string sql = "SELECT " + ColumnList() +
                                   " FROM payments WHERE pos_id = ?"
                                   " AND (? = '' OR transaction_id = ?)"
                                   " AND (? = '' OR start_time >= ?)"
                                   " AND (? = '' OR start_time <= ?)"
                                   " ORDER BY start_time DESC, rowid DESC LIMIT ?";
    Query query(FStore.Prepare(sql));
    // The marks are positional, so each optional value is bound twice, once for the empty test and
    // once for the comparison. SQLite takes a negative limit as no limit.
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

// Takes payments of every pos_id, in the same order as QueryPayments.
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

// Done in a single statement that touches pending payments only, so one that has already ended
// keeps its state and end time. The deadline is inclusive: at nowMs 5000 a deadline of 5000
// expires and one of 5001 does not.
void SandboxStore::Session::ExpireOverdue(std::int64_t nowMs, const std::string &endTime)
{
    Query query(FStore.Prepare(
        "UPDATE payments SET state = ?, end_time = ? WHERE state = ? AND deadline_ms <= ?"));
    query.Bind(PaymentState::TimedOut).Bind(endTime).Bind(PaymentState::Pending).Bind(nowMs);
    query.Step();
}

// A state that no payment has is absent from the result rather than listed with 0, and the order
// of the states is not fixed.
std::vector<std::pair<std::string, std::int64_t>> SandboxStore::Session::PaymentsByState()
{
    Query query(FStore.Prepare("SELECT state, COUNT(*) FROM payments GROUP BY state"));
    std::vector<std::pair<std::string, std::int64_t>> counts;
    while (query.Step())
        counts.emplace_back(query.Text(0), query.Number(1));
    return counts;
}

// The counters table and the number blocks in memory are left alone, so numbers given out later do
// not repeat those of the deleted rows.
void SandboxStore::Session::ForgetAll()
{
    for (const char *sql : {"DELETE FROM payments", "DELETE FROM credits", "DELETE FROM workflows"})
        Query(FStore.Prepare(sql)).Step();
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

// The result is bound as a blob, which keeps its bytes as they are, and FindWorkflow reads it back
// the same way. The two flags are stored as 1 or 0.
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

// Only the end time, the flags and the result are written; other changes in the record are
// ignored. An unknown instance id updates no row and does not throw.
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
    // The column numbers follow the SELECT list above and must change with it. Text and Blob
    // return copies, so the record stays valid after the query is reset.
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
