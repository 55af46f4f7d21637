// The sandbox as a service in a shop's test suite: its admin API.

#include "sandbox/SandboxServer.h"
#include "services/uKosarixClient.h"
#include "tests/SandboxProcess.h"
#include "tests/SandboxSupport.h"
#include "tests/TestFiles.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace zkt {
namespace {

using Json = nlohmann::json;
using sandbox::SandboxServer;

// Checks the sandbox's admin API from a client's side, mostly against a server started inside the
// test process. Shop makes payment calls over SOAP, and Admin then reads or changes what they left
// behind through the paths under /__admin; the two meet only in the server, so the order of their
// calls decides what a test sees. Later tests cover access from another address, faults files
// loaded directly, and the sandbox run as a process of its own. The fixture-based tests keep their
// files in a temporary folder.
constexpr const char *Pos = "#02299991";

// The paying side of a test. Members are built in the order they are declared, so proxy has to
// stand before service, which is built from it. The URL is set in the constructor body, after
// service has received the proxy.
struct Shop {
    explicit Shop(const SandboxServer &server) { proxy.SetURL(server.KosarixUrl()); }

    // Folds a failed call into the returned text, so a test can check success and failure alike
    // with starts_with("failed") and go on after an expected failure. The prefix must stay as it
    // is, because the tests compare with it.
    std::string NewTransactionId(const std::string &posId = Pos)
    {
        try {
            return service.tranzakcioAzonositoGeneralas(posId)->azonosito;
        } catch (const std::exception &failure) {
            return std::string("failed: ") + failure.what();
        }
    }

    THTTPRIO proxy;
    KosarixService service{proxy};
};

struct Admin {
    explicit Admin(const SandboxServer &server) : client("127.0.0.1", server.Port()) {}

    // Any method other than GET, DELETE and PUT goes out as a POST, and body is dropped for GET
    // and DELETE. When no answer comes at all, the test fails, status becomes -1 and the result is
    // a null Json.
    Json Call(const std::string &method, const std::string &path, const std::string &body = {},
              int *status = nullptr)
    {
        httplib::Result result = method == "GET"      ? client.Get(path.c_str())
                                 : method == "DELETE" ? client.Delete(path.c_str())
                                 : method == "PUT"
                                     ? client.Put(path.c_str(), body, "application/json")
                                     : client.Post(path.c_str(), body, "application/json");
        if (status)
            *status = result ? result->status : -1;
        // An ASSERT would not compile here, since it returns without a value and this method
        // returns Json.
        EXPECT_TRUE(result) << method << " " << path;
        // With exceptions turned off, a body that is not JSON gives a discarded value instead of
        // throwing from the parser.
        return result ? Json::parse(result->body, nullptr, false) : Json();
    }

    // The journal once it holds count requests: it is written after the
    // answer has gone.
    Json JournalOf(std::size_t count, const std::string &query = {})
    {
        Json journal;
        // Tries at most 200 times with 10 ms between, so about two seconds plus the calls
        // themselves. If the entries never come, the last answer is returned and the caller's own
        // size check reports it. A count of 0 returns after the first call, and more entries than
        // count may come back.
        for (int attempt = 0; attempt < 200; ++attempt) {
            journal = Call("GET", "/__admin/journal" + query);
            // If the answer has no such key, operator[] on this non-const object adds a null,
            // whose size is 0, and the loop asks again.
            if (journal["requests"].size() >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return journal["requests"];
    }

    httplib::Client client;
};

TEST(SandboxAdmin, HealthJournalAndCount)
{
    const auto server = test::StartSandbox(test::SandboxTestOptions());
    Admin admin(*server);
    const Json health = admin.Call("GET", "/__admin/health");
    EXPECT_EQ(health["status"], "ok");
    EXPECT_TRUE(health["version"].is_string());
    EXPECT_TRUE(health["uptime_s"].is_number());

    Shop shop(*server);
    // The two calls differ in posId, so that a filter on it has one entry to find and one to leave
    // out.
    const std::string first = shop.NewTransactionId();
    shop.NewTransactionId("#02299992");
    // Stops here on failure, because the text is looked for below in the journalled response,
    // where only a real ID can be found.
    ASSERT_FALSE(first.starts_with("failed")) << first;
    const Json all = admin.JournalOf(2);
    ASSERT_EQ(all.size(), 2u) << all.dump(); // neither the admin API nor GET / is journalled
    EXPECT_EQ(all[0]["posId"], "#02299992"); // newest first
    EXPECT_EQ(all[1]["operation"], "tranzakcioAzonositoGeneralas");
    EXPECT_EQ(all[1]["template"], "KOSARIXTRANZAZONGENERALAS");
    EXPECT_EQ(all[1]["http_status"], 200);
    EXPECT_NE(all[1]["response"].get<std::string>().find(first), std::string::npos);
    for (const char *field : {"id", "time", "outcome", "duration_ms", "rule", "request"})
        EXPECT_TRUE(all[1].contains(field)) << field;

    // A bare # would begin the URL's fragment, so the one in the posId is written as %23.
    const Json one = admin.JournalOf(1, "?posId=%2302299991");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]["posId"], Pos);
    // No waiting is needed from here on: both entries have been seen already, and these queries
    // only narrow them.
    EXPECT_EQ(admin.JournalOf(0, "?limit=1").size(), 1u);
    EXPECT_EQ(admin.JournalOf(0, "?operation=ping").size(), 0u);

    EXPECT_EQ(
        admin.Call("POST", "/__admin/requests/count",
                   R"({"operation":"tranzakcioAzonositoGeneralas","posId":"#02299991"})")["count"],
        1);
    EXPECT_EQ(admin.Call("POST", "/__admin/requests/count", "{}")["count"], 2);
    int status = 0;
    // A field the filter does not know is refused rather than ignored; ignoring it would count all
    // requests, as {} does above.
    admin.Call("POST", "/__admin/requests/count", R"({"colour":"red"})", &status);
    EXPECT_EQ(status, 400);

    admin.Call("DELETE", "/__admin/journal");
    EXPECT_EQ(admin.Call("POST", "/__admin/requests/count", "{}")["count"], 0);
}

TEST(SandboxAdmin, TheJournalMasksCardData)
{
    const auto server = test::StartSandbox(test::SandboxTestOptions());
    httplib::Client client("127.0.0.1", server->Port());
    // The answer to this post is not looked at; only what the journal keeps of the form matters.
    client.Post(std::string(sandbox::PaymentPagePath).c_str(),
                "kartyaszam=4908366099900425&cvc=823", "application/x-www-form-urlencoded");
    Admin admin(*server);
    const Json journal = admin.JournalOf(1);
    ASSERT_EQ(journal.size(), 1u);
    const std::string request = journal[0]["request"];
    // The search runs over the whole recorded text, so the digits may not turn up in any other
    // field of it either.
    EXPECT_EQ(request.find("4908366099900425"), std::string::npos) << request;
    EXPECT_EQ(request.find("823"), std::string::npos) << request;
}

TEST(SandboxAdmin, RulesArePutTakenAtTheirWordAndDeleted)
{
    const auto server = test::StartSandbox(test::SandboxTestOptions());
    Admin admin(*server);
    Shop shop(*server);
    int status = 0;
    // The body is YAML although Call labels it application/json, so the server must not go by the
    // content type here.
    const Json put = admin.Call("PUT", "/__admin/rules",
                                "- match: {operation: tranzakcioAzonositoGeneralas}\n"
                                "  do: {http_status: 503}\n  times: 2\n",
                                &status);
    ASSERT_EQ(status, 200) << put.dump();
    ASSERT_EQ(put["rules"].size(), 1u);
    EXPECT_EQ(put["rules"][0]["times"], 2);
    EXPECT_EQ(put["rules"][0]["do"]["http_status"], 503);

    // A bad body is refused with its place and reason; the old rules stay.
    const Json bad = admin.Call("PUT", "/__admin/rules", R"([{"do": {"reset": false}}])", &status);
    EXPECT_EQ(status, 400);
    EXPECT_NE(bad["error"].get<std::string>().find("rules:1:"), std::string::npos) << bad.dump();
    EXPECT_NE(bad["error"].get<std::string>().find("\"reset\" is \"true\""), std::string::npos);

    // times: 2 acts on the first two calls, then passes them over.
    EXPECT_TRUE(shop.NewTransactionId().starts_with("failed"));
    // This second failure also shows that the refused PUT left the rule and its count alone. The
    // rule answers calls one and two with 503, which the service throws as an exception, and the
    // third call gets its ID.
    EXPECT_TRUE(shop.NewTransactionId().starts_with("failed"));
    EXPECT_FALSE(shop.NewTransactionId().starts_with("failed"));
    const Json rules = admin.Call("GET", "/__admin/rules");
    // Three calls matched the rule but it counts 2, because only those it acted on are counted.
    EXPECT_EQ(rules["rules"][0]["acted"], 2);
    // The page of what the sandbox holds shows the rule and how often it acted.
    const auto page = admin.client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("http_status 503"), std::string::npos);
    EXPECT_NE(page->body.find("2 of 2"), std::string::npos);

    admin.Call("DELETE", "/__admin/rules");
    EXPECT_EQ(admin.Call("GET", "/__admin/rules")["rules"].size(), 0u);
}

// GoogleTest does not allow TEST and TEST_F under one suite name, so the tests that need a folder
// have a suite of their own.
class SandboxAdminFiles : public test::TempFolderTest {};

TEST_F(SandboxAdminFiles, ResetForgetsPaymentsButIdsGoOnRising)
{
    // Nothing in this test calls ping, so the rule never acts; it is there to be counted after the
    // reset.
    const std::string faults = WriteFile("faults.yaml", "- match: {operation: ping}\n"
                                                        "  do: {delay_ms: 1}\n");
    auto options = test::SandboxTestOptions();
    options.faultsFile = faults;
    const auto server = test::StartSandbox(options);
    Admin admin(*server);
    Shop shop(*server);
    const std::string before = shop.NewTransactionId();
    TwoPartyPaymentArguments card;
    card.posId = Pos;
    card.azonosito = before;
    card.osszeg = "1234";
    card.devizanem = "HUF";
    card.nyelvkod = "hu";
    card.kartyaszam = "5555555555554444";
    card.cvc2cvv2 = "123";
    card.kartyaLejarat = "1230";
    ASSERT_EQ(shop.service.fizetesiTranzakcioKetszereplos(card)->valaszKod, "SIKER");
    // Asks through the shop's own service, so the payment is seen to vanish where a shop would
    // look for it.
    const auto payments = [&] {
        return shop.service.tranzakcioStatuszLekerdezes(Pos, "", "10", "", "")
            ->kosarixFizetesAdatok.size();
    };
    ASSERT_EQ(payments(), 1u);
    // The rules are emptied first, so the one rule found after the reset can only have come from
    // the file again.
    admin.Call("DELETE", "/__admin/rules");
    EXPECT_EQ(admin.Call("POST", "/__admin/reset")["status"], "ok");
    EXPECT_EQ(admin.Call("GET", "/__admin/journal")["requests"].size(), 0u);
    EXPECT_EQ(admin.Call("GET", "/__admin/rules")["rules"].size(), 1u); // the file's again
    EXPECT_EQ(payments(), 0u);
    const std::string after = shop.NewTransactionId();
    // This compares text, not numbers: "9" would be greater than "10". The equal length checked
    // next makes the order of the text agree with that of the numbers.
    EXPECT_GT(after, before);
    EXPECT_EQ(after.size(), before.size());
}

// A client on another address than 127.0.0.1: 127.0.0.2 stands in for
// another machine.
int GetFrom127002(int port, const std::string &headers)
{
    // A plain socket is used so that the test can choose the address it calls from.
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    // The bind has to come before connect, or the system would choose the source address itself.
    // The local port is left 0, which lets the system pick a free one. A failure gives -1, which
    // no expected status equals.
    if (bind(socket, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        connect(socket, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0) {
        close(socket);
        return -1;
    }
    const std::string request = "GET /__admin/health HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                                "Connection: close\r\n\r\n";
    // If the server has closed already, the flag turns the SIGPIPE that would end the test program
    // into a plain error.
    send(socket, request.data(), request.size(), MSG_NOSIGNAL);
    char reply[64] = {};
    // Waits for 63 bytes or the end of the connection, so a status line arriving in pieces is
    // still read whole. The last byte of reply stays zero and ends the text for atoi.
    const auto got = recv(socket, reply, sizeof reply - 1, MSG_WAITALL);
    close(socket);
    // "HTTP/1.1 " is 9 characters long, so in "HTTP/1.1 403 ..." the number starts at index 9. An
    // error or a reply of 12 bytes or fewer gives -1.
    return got > 12 ? std::atoi(reply + 9) : -1;
}

TEST(SandboxAdmin, OtherAddressesNeedTheToken)
{
    auto options = test::SandboxTestOptions();
    options.adminToken = "s3cret";
    const auto server = test::StartSandbox(options);
    EXPECT_EQ(GetFrom127002(server->Port(), ""), 403);
    EXPECT_EQ(GetFrom127002(server->Port(), "Authorization: Bearer wrong\r\n"), 403);
    EXPECT_EQ(GetFrom127002(server->Port(), "Authorization: Bearer s3cret\r\n"), 200);
}

TEST_F(SandboxAdminFiles, EmptyFaultsFileHasNoRulesAndAnUnreadableOneSaysWhy)
{
    EXPECT_EQ(sandbox::FaultRules::Load(WriteFile("empty.yaml", ""))->Count(), 0u);
    // The package's example, with every action, is a faults file.
    EXPECT_EQ(
        sandbox::FaultRules::Load(ZKT_TEST_DATA "/../../packaging/examples/faults.yaml")->Count(),
        7u);
    // The name ends like a faults file's, so the refusal must come from what the path is, not from
    // how it is called.
    const auto folder = (FFolder / "folder.yaml").string();
    std::filesystem::create_directory(folder);
    struct Case {
        std::string path;
        std::string reason;
    };
    std::vector<Case> cases = {{folder, "it is a folder"},
                               {(FFolder / "missing.yaml").string(), "No such file or directory"}};
    if (geteuid() != 0) { // root reads any file
        const auto locked = WriteFile("locked.yaml", "");
        // An empty file loads without error, as shown above, so only the missing permissions can
        // make this one fail.
        std::filesystem::permissions(locked, std::filesystem::perms::none);
        cases.push_back({locked, "Permission denied"});
    }
    for (const auto &c : cases) {
        try {
            sandbox::FaultRules::Load(c.path);
            // Reached only if Load returned. The failure does not end the test, so the remaining
            // paths are still tried.
            ADD_FAILURE() << "read: " << c.path;
        } catch (const sandbox::FaultsFileError &error) {
            EXPECT_EQ(std::string(error.what()), c.path + ": cannot be read: " + c.reason + ".");
        }
    }
}

// Without --db the database is in $XDG_STATE_HOME/zam-kosarix-tool, and the
// line printed at start names the address as bound (tried on loopback
// addresses only; the wildcards by their text).
TEST_F(SandboxAdminFiles, DefaultDatabaseAndTheBoundAddress)
{
    EXPECT_EQ(sandbox::SandboxBoundUrl("0.0.0.0", 8480), "http://0.0.0.0:8480");
    // An IPv6 address goes in brackets, or its colons would run into the one before the port; the
    // last argument selects https.
    EXPECT_EQ(sandbox::SandboxBoundUrl("::", 8480, true), "https://[::]:8480");
    const std::string state = (FFolder / "state").string();
    // Set only while the process is being started, and removed right after so that later tests in
    // this program do not inherit it.
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    // Port 0 lets the system choose a free port, which is why the URL below is checked only up to
    // its last colon.
    test::SandboxProcess sandbox({"--bind", "127.0.0.2", "--port", "0"}, FFolder);
    unsetenv("XDG_STATE_HOME");
    const std::string url = sandbox.WaitForUrl();
    EXPECT_TRUE(url.starts_with("http://127.0.0.2:")) << sandbox.Out() << sandbox.Err();
    const auto database = std::filesystem::path(state) / "zam-kosarix-tool" / "sandbox.db";
    // The test never creates the state folder, so the sandbox must have made the whole path
    // itself.
    EXPECT_TRUE(std::filesystem::exists(database));
    EXPECT_NE(sandbox.Out().find("(database " + database.string() + ")"), std::string::npos)
        << sandbox.Out();
    sandbox.Signal(SIGTERM);
    // A status of 0 shows that the process handled the signal and ended in order instead of being
    // killed by it.
    EXPECT_EQ(sandbox.WaitForExit(), 0);
}

} // namespace
} // namespace zkt
