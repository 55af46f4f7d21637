// The sandbox's database under a crash: what it answered is kept, and the
// file is its own while it runs.
#include "sandbox/SandboxServer.h"
#include "tests/SandboxProcess.h"
#include "tests/TestFiles.h"
#include "transaction/AnswerRows.h"
#include "transaction/StartDocument.h"
#include "transaction/TransactionSend.h"

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <set>
#include <thread>

namespace zkt {
namespace {

class SandboxCrash : public test::TempFolderTest {
  protected:
    // zkt-sandbox on the database file, its output in a folder of its own.
    std::unique_ptr<test::SandboxProcess> StartOn(const std::string &name)
    {
        const auto folder = FFolder / name;
        std::filesystem::create_directories(folder);
        return std::make_unique<test::SandboxProcess>(
            std::vector<std::string>{"--port", "0", "--db", (FFolder / "bank.db").string()},
            folder);
    }

    SendOutcome Send(const std::string &base, TTransactionKind kind,
                     const std::vector<std::pair<std::string, std::string>> &values = {})
    {
        NameValueList inputs = DefaultInputRows(kind);
        for (const auto &[name, value] : values)
            SetRow(inputs, name, value);
        DirectRoadTarget target;
        target.url = base + std::string(sandbox::MWAccessPath);
        TransactionLog log = TransactionLog::None();
        return SendDirect(kind, BuildStartDocument(kind, inputs), target, 0, log);
    }
};

TEST_F(SandboxCrash, AnsweredPaymentsSurviveAKilledProcess)
{
    auto first = StartOn("first");
    const std::string firstBase = first->WaitForUrl();
    ASSERT_FALSE(firstBase.empty()) << first->Err();
    std::set<std::string> paid;
    for (int i = 0; i < 20; ++i) {
        const SendOutcome id = Send(firstBase, tkTransactionIdGeneration);
        const std::string transactionId = id.rows.Value("tranz.azon");
        const SendOutcome payment =
            Send(firstBase, tkTwoPartyPayment,
                 {{"tranz.azon", transactionId}, {"kartyaLejarat", "1230"}});
        ASSERT_EQ(payment.messages, std::vector<std::string>{"SIKER"})
            << payment.failure.value_or("");
        paid.insert(transactionId);
    }
    // Killed, not stopped: nothing of it runs after the last answer.
    first->Signal(SIGKILL);
    EXPECT_EQ(first->WaitForExit(), 128 + SIGKILL);

    auto second = StartOn("second");
    const std::string base = second->WaitForUrl();
    ASSERT_FALSE(base.empty()) << second->Err();
    const SendOutcome query = Send(base, tkTransactionQuery, {{"maxRekordszam", "1000"}});
    ASSERT_FALSE(query.failure) << *query.failure;
    ASSERT_EQ(query.recordCount, paid.size());
    // A transaction id handed out before the crash is never handed out again.
    const std::string next = Send(base, tkTransactionIdGeneration).rows.Value("tranz.azon");
    EXPECT_EQ(paid.count(next), 0u) << next;
    EXPECT_GT(next, *paid.rbegin());

    // The file is the running sandbox's own: another one on it does not start.
    auto third = StartOn("third");
    EXPECT_EQ(third->WaitForExit(), 1);
    EXPECT_NE(third->Err().find("database is locked"), std::string::npos) << third->Err();
    second->Signal(SIGTERM);
    EXPECT_EQ(second->WaitForExit(), 0);
}

// Works that come while another's COMMIT waits share it; one that fails
// undoes only itself, whichever place it has in the batch, and no counter
// number is handed out twice. Half the threads defer their commits, as the
// server's do, and count a work kept only once its COMMIT is awaited.
class SandboxStoreBatches : public test::TempFolderTest {};

TEST_F(SandboxStoreBatches, ConcurrentWorksKeepWhatTheyAnsweredAndLoseWhatFailed)
{
    const std::string path = (FFolder / "batch.db").string();
    std::set<std::string> kept;
    std::set<std::string> failed;
    std::set<std::int64_t> numbers;
    std::mutex seen;
    {
        sandbox::SandboxStore store(path);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                const bool defers = t % 2 == 1;
                if (defers)
                    store.DeferCommits();
                for (int i = 0; i < 60; ++i) {
                    const std::int64_t number =
                        i % 2 ? store.NextNumber("n")
                              : store.Transaction([](auto &s) { return s.NextNumber("n"); });
                    sandbox::WorkflowRecord record;
                    record.instanceId = std::to_string(t) + "-" + std::to_string(i);
                    record.templateName = "T";
                    const bool fails = i % 5 == 2;
                    try {
                        store.Transaction([&](sandbox::SandboxStore::Session &s) {
                            s.InsertWorkflow(record);
                            if (fails)
                                throw Error("undone");
                        });
                    } catch (const Error &) {
                    }
                    const std::string lost = store.AwaitCommits();
                    EXPECT_EQ(lost, "");
                    std::lock_guard lock(seen);
                    (fails ? failed : kept).insert(record.instanceId);
                    EXPECT_TRUE(numbers.insert(number).second) << number;
                }
            });
        for (auto &thread : threads)
            thread.join();
    }
    sandbox::SandboxStore reopened(path);
    reopened.Transaction([&](sandbox::SandboxStore::Session &s) {
        for (const auto &id : kept)
            EXPECT_TRUE(s.FindWorkflow(id)) << id;
        for (const auto &id : failed)
            EXPECT_FALSE(s.FindWorkflow(id)) << id;
    });
    EXPECT_GT(reopened.NextNumber("n"), *numbers.rbegin());
}

} // namespace
} // namespace zkt
