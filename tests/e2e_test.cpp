// zkt against zkt-sandbox: every transaction of the tool over both roads, as a
// merchant developer would try them on one machine.
#include "core/Text.h"
#include "tests/Programs.h"
#include "tests/SandboxSupport.h"
#include "tests/TestAuthority.h"
#include "tests/TestCertificateDatabase.h"
#include "tests/TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <utility>

namespace {

using zkt::test::ProgramRun;

// The sends below never set posId, so zkt's own default input must carry this same shop id.
// Otherwise the payment page helpers would look for a payment of another shop.
constexpr const char *PosId = "#02299991";

// The value of a "name=value" row of zkt's output; empty when there is none.
std::string Row(const std::string &output, const std::string &name)
{
    // The equals sign belongs to the prefix, so a longer name that merely begins with the one
    // asked for does not match: "nev" finds "nev=Teszt Elek" and gives "Teszt Elek".
    const std::string prefix = name + "=";
    // Only the start of a line is compared, and the first matching row wins when a name is printed
    // more than once.
    for (const auto &line : zkt::SplitLines(output))
        if (line.rfind(prefix, 0) == 0)
            return line.substr(prefix.size());
    // A missing row and a row with nothing after its equals sign look the same to the caller.
    return {};
}

// Gathers the message codes of an output in printed order. Tests compare the whole vector, so a
// second, unexpected code fails them just as a missing one does.
std::vector<std::string> Messages(const std::string &output)
{
    std::vector<std::string> messages;
    // The nine characters of "message: " are cut off, so "message: SIKER" gives "SIKER".
    for (const auto &line : zkt::SplitLines(output))
        if (line.rfind("message: ", 0) == 0)
            messages.push_back(line.substr(9));
    return messages;
}

// Runs the real zkt executable against a sandbox held by the fixture. A test calls Start before
// Send or Zkt, because both hand over the INI that Start writes.
class EndToEnd : public zkt::test::TempFolderTest {
  protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        // Nothing here creates this path, and the final 1 overwrites a value from the developer's
        // shell, so a certificate database of the machine stays out of the tests. A test that
        // wants signing calls Use on its own database afterwards.
        setenv("ZKT_CERT_DB", (FFolder / "no-database").c_str(), 1);
        // Every zkt of a test writes into the test's own history.
        setenv("ZKT_HISTORY", (FFolder / "history.sqlite").c_str(), 1);
    }

    // zkt history with its arguments.
    ProgramRun History(std::vector<std::string> arguments)
    {
        // The program and its command go in front, so the caller passes just what follows "zkt
        // history". No INI is given; the history is found through ZKT_HISTORY from SetUp.
        arguments.insert(arguments.begin(), {ZKT_EXECUTABLE, "history"});
        return zkt::test::RunProgram(arguments, FFolder);
    }

    // May be called again within a test: the new sandbox is up before the assignment destroys the
    // old one, and the INI is rewritten so that later sends reach the new one.
    void Start(zkt::sandbox::SandboxOptions options)
    {
        FServer = zkt::test::StartSandbox(std::move(options));
        // The text comes from the running server, so the sandbox has to be started first.
        FIni = WriteFile("ZAMKosarixTool.ini", FServer->IniText());
    }

    // zkt send with the sandbox's INI; the folder gets its own run files per
    // call (FRunFolder). whileRunning gets zkt's process id and its stderr file.
    ProgramRun
    Send(const std::string &road, std::vector<std::string> arguments,
         const std::function<void(pid_t, const std::filesystem::path &)> &whileRunning = {})
    {
        // The caller's arguments end up in the middle, for example: zkt send id-gen --road direct
        // --ini and the file.
        arguments.insert(arguments.begin(), {ZKT_EXECUTABLE, "send"});
        arguments.insert(arguments.end(), {"--road", road, "--ini", FIni});
        // The counter goes up before use, so the first send runs in "run1". FRunFolder then stays
        // on the latest send, which lets a test read that run's log until it sends again.
        FRunFolder = FFolder / ("run" + std::to_string(++FRuns));
        std::filesystem::create_directories(FRunFolder);
        // Stays empty when no callback was given, so that RunProgram has nothing to call. The err
        // path is copied into the wrapper, but whileRunning is held by reference and must live
        // until RunProgram returns.
        std::function<void(pid_t)> watch;
        if (whileRunning)
            watch = [&, err = FRunFolder / "stderr"](pid_t pid) { whileRunning(pid, err); };
        return zkt::test::RunProgram(arguments, FRunFolder, "", watch);
    }

    // zkt with the sandbox's INI, any command.
    ProgramRun Zkt(std::vector<std::string> arguments)
    {
        // Runs in the test's folder and not in a numbered one, so FRunFolder still names the last
        // send afterwards.
        arguments.insert(arguments.begin(), ZKT_EXECUTABLE);
        arguments.insert(arguments.end(), {"--ini", FIni});
        return zkt::test::RunProgram(arguments, FFolder);
    }

    // Asks the sandbox for a fresh identifier with an id-gen send. That send counts as a run of
    // its own: it moves FRunFolder and adds an entry to the history.
    std::string NewTransactionId(const std::string &road)
    {
        const auto run = Send(road, {"id-gen"});
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed send is
        // reported here and the caller goes on with whatever Row found.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return Row(run.out, "tranz.azon");
    }

    // Null until Start has run; the sandbox lives as long as the fixture unless another Start
    // replaces it.
    std::unique_ptr<zkt::sandbox::SandboxServer> FServer;
    std::string FIni;
    int FRuns = 0;
    std::filesystem::path FRunFolder;
};

// The payment page's address zkt prints on stderr before it waits; empty when
// it says none within 10 s.
std::string PrintedPaymentPage(const std::filesystem::path &err)
{
    // The closing newline is part of the pattern, so an address that zkt has written only halfway
    // does not match yet and is read whole in a later round.
    const std::regex line("Payment page: (http[^\n]*)\n");
    std::smatch match;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The file grows while zkt runs, so each round reads it anew. The match points into this
        // string, which is why the address is copied out before the round ends.
        const std::string text = zkt::test::ReadFile(err);
        if (std::regex_search(text, match, line))
            return match[1].str();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

// Takes payments through start, closing, crediting and query. No amount is set when they start,
// yet the checks depend on the default: it must lie between 4000 and 4399, so that 4000 can be
// credited and a further 400 cannot.
TEST_F(EndToEnd, APaymentsWholeLifeOnBothRoadsInlineAndMultiReference)
{
    // Each pass starts its own sandbox and makes the same checks, so the form of the sandbox's
    // answers must not show in what zkt prints.
    for (const bool multiref : {false, true}) {
        auto options = zkt::test::SandboxTestOptions();
        options.multiref = multiref;
        Start(options);
        for (const std::string road : {"direct", "indirect"}) {
            SCOPED_TRACE(road + (multiref ? " multiref" : " inline"));

            // Three-party: zkt waits while the buyer pays on the payment page.
            const std::string threePartyId = NewTransactionId(road);
            // Fatal, because each later step on this payment needs the identifier, and it stops
            // the test before a second thread has been started.
            ASSERT_EQ(threePartyId.size(), 18u);
            // This send returns only after the buyer has paid, so it needs a thread of its own. A
            // deferred launch would not begin until get, while the payment below would be waiting
            // for it. Send changes FRuns and FRunFolder, so no other send may run before get
            // returns.
            auto threeParty = std::async(std::launch::async, [&] {
                return Send(road, {"three-party", "--set", "tranz.azon=" + threePartyId});
            });
            const auto page = zkt::test::PayOnPaymentPage(*FServer, PosId, threePartyId);
            EXPECT_EQ(page.status, 200) << page.html;
            // Waits for zkt to end; from here on the fixture belongs to this thread alone again.
            const auto paid = threeParty.get();
            EXPECT_EQ(paid.exitCode, 0) << paid.err;
            EXPECT_EQ(Messages(paid.out), std::vector<std::string>{"SIKER"}) << paid.out;
            EXPECT_EQ(Row(paid.out, "tranz.azon"), threePartyId);
            EXPECT_FALSE(Row(paid.out, "authorizaciosKod").empty()) << paid.out;
            EXPECT_EQ(Row(paid.out, "nev"), "Teszt Elek"); // nevKell is true by default

            // Two-party, two-stage, then closed for less than its amount.
            const std::string twoStagedId = NewTransactionId(road);
            const auto approved =
                Send(road, {"two-party", "--set", "tranz.azon=" + twoStagedId, "--set",
                            "kartyaLejarat=1230", "--set", "ketlepcsos=true"});
            EXPECT_EQ(Messages(approved.out), std::vector<std::string>{"SIKER"}) << approved.out;
            // The same approval carries a different response code on each road: 000 on the direct
            // one, SIKER on the indirect one.
            EXPECT_EQ(Row(approved.out, "valaszKod"), road == "direct" ? "000" : "SIKER");

            const auto declined =
                Send(road, {"two-party", "--set", "tranz.azon=" + NewTransactionId(road), "--set",
                            "kartyaLejarat=1230", "--set", "kartyaszam=4000000000000002"});
            // A refusal by the bank is still a complete answer, so zkt ends with 0 and the refusal
            // shows only in the message code.
            EXPECT_EQ(declined.exitCode, 0) << declined.err;
            EXPECT_EQ(Messages(declined.out), std::vector<std::string>{"ELUTASITVA"})
                << declined.out;

            const auto closed = Send(
                road, {"closing", "--set", "tranz.azon=" + twoStagedId, "--set", "osszeg=1000"});
            EXPECT_EQ(Messages(closed.out), std::vector<std::string>{"SIKER"}) << closed.out;
            // Sent without an amount, and refused because the payment was closed by the call
            // before it. The order of the two closings therefore matters.
            const auto closedAgain = Send(road, {"closing", "--set", "tranz.azon=" + twoStagedId});
            EXPECT_EQ(Messages(closedAgain.out), std::vector<std::string>{"MARLEZART"});

            // Crediting the three-party payment, never above what is left.
            const auto credited = Send(
                road, {"crediting", "--set", "tranz.azon=" + threePartyId, "--set", "osszeg=4000"});
            EXPECT_EQ(Messages(credited.out), std::vector<std::string>{"SIKER"}) << credited.out;
            // After 4000 has been credited, less than 400 is left of the payment, so this second
            // crediting goes over the amount.
            const auto tooMuch = Send(
                road, {"crediting", "--set", "tranz.azon=" + threePartyId, "--set", "osszeg=400"});
            EXPECT_EQ(Messages(tooMuch.out), std::vector<std::string>{"OSSZEGTULLEPES"});

            // The query finds the payments just made, one by its id.
            const auto one = Send(road, {"query", "--set", "tranz.azon=" + twoStagedId});
            EXPECT_EQ(Row(one.out, "tranz.azon"), twoStagedId) << one.out;
            // The closing amount has replaced the one the payment was started with.
            EXPECT_EQ(Row(one.out, "osszeg"), "1000");
            EXPECT_TRUE(one.out.ends_with("record: 1 / 1\n")) << one.out;
            // Without an identifier the query lists more than one payment. The direct road alone
            // has made three by now (paid, closed and declined) and the indirect road adds its
            // own, so the total after the slash is left unchecked.
            const auto all = Send(road, {"query", "--record", "3"});
            EXPECT_EQ(all.exitCode, 0) << all.err;
            EXPECT_NE(all.out.find("record: 3 / "), std::string::npos) << all.out;
        }
    }
}

// Keeps one sandbox that trusts a single certificate and changes the signer between two sends, so
// the different answers can come only from the signature.
TEST_F(EndToEnd, ASignedStartIsVerifiedByTheSandbox)
{
    zkt::test::TestCertificateDatabase database(FFolder / "certificates");
    database.AddWithKey("shop", 1024, "/CN=Webbolt Teszt", "digitalSignature");
    // Has to come before the send, as it decides which database the started zkt signs from.
    database.Use();
    zkt::test::TestCertificateDatabase other(FFolder / "other");
    other.AddWithKey("stranger", 1024, "/CN=Idegen", "digitalSignature");

    auto options = zkt::test::SandboxTestOptions();
    // Names the certificate file that AddWithKey left for "shop" in its folder. The stranger's
    // certificate is deliberately not listed, and the list must be filled before Start takes the
    // options.
    options.trustCertificates = {(FFolder / "certificates" / "shop.crt").string()};
    Start(options);

    const auto trusted = Send("direct", {"id-gen", "--raw"});
    EXPECT_EQ(trusted.exitCode, 0) << trusted.err;
    // The raw output holds the XML itself, which proves that the request was really signed and not
    // merely accepted.
    EXPECT_NE(trusted.out.find("<isClientSignature>"), std::string::npos);
    EXPECT_EQ(Messages(trusted.out), std::vector<std::string>{"SIKER"}) << trusted.out;

    other.Use();
    const auto untrusted = Send("direct", {"id-gen"});
    EXPECT_EQ(untrusted.exitCode, 0) << untrusted.err;
    // The sandbox answers a signature it does not trust with a message code, so the exit code
    // above is still 0.
    EXPECT_EQ(Messages(untrusted.out), std::vector<std::string>{"ALAIRASHIBA"}) << untrusted.out;
}

// Each action of a faults file as zkt send sees it, on both roads: the
// failure the shop's developer reads, or the message code in the answer.
TEST_F(EndToEnd, FaultsFileActionsAsZktSendSeesThem)
{
    auto options = zkt::test::SandboxTestOptions();
    // Each rule is picked by the shop id alone, so one sandbox can show all the failures. The ids
    // are quoted because a # after a space would begin a comment in YAML.
    options.faultsFile = WriteFile("faults.yaml", R"(
- match: { posId: "#503" }
  do: { http_status: 503 }
- match: { posId: "#fault" }
  do: { fault: "A bank most nem elérhető" }
- match: { posId: "#reset" }
  do: { reset: true }
- match: { posId: "#empty" }
  do: { empty: true }
- match: { posId: "#malformed" }
  do: { malformed: true }
- match: { posId: "#declined" }
  do: { message: ELUTASITVA }
)");
    Start(options);
    struct Case {
        const char *posId;
        int exitCode;
        std::string text; // on stderr for a failure, on stdout else; {url}: the service's
    };
    // The port is known only once the sandbox runs, and each road has its own service, so the
    // texts carry {url} until the loop fills it in.
    const Case cases[] = {
        {"#503", 1, "Service Unavailable (503) - '{url}'"},
        {"#fault", 1, "A bank most nem elérhető"},
        {"#reset", 1, "Recv failure: Connection reset by peer - URL:{url} - SOAPAction:\"\""},
        {"#empty", 1, "Empty reply from server - URL:{url} - SOAPAction:\"\""},
        {"#malformed", 1, "(line 2): <SOAP-ENV:Envelope xmlns:SOAP-ENV="},
        {"#declined", 0, "message: ELUTASITVA\n"},
    };
    for (const std::string road : {"direct", "indirect"}) {
        const std::string url = road == "direct" ? FServer->MWAccessUrl() : FServer->KosarixUrl();
        for (const auto &c : cases) {
            std::string text = c.text;
            // Replaces the five characters of {url}. A text without the mark, such as the one for
            // #declined, is searched for as it stands.
            if (const auto at = text.find("{url}"); at != std::string::npos)
                text.replace(at, 5, url);
            const auto run = Send(road, {"id-gen", "--set", std::string("posId=") + c.posId});
            EXPECT_EQ(run.exitCode, c.exitCode) << road << " " << c.posId << ": " << run.err;
            // The expected exit code picks the stream, not the actual one, so an unexpected
            // success does not move the search to the other output.
            EXPECT_NE((c.exitCode == 0 ? run.out : run.err).find(text), std::string::npos)
                << road << " " << c.posId << ":\n"
                << run.out << run.err;
        }
    }
}

// Sets environment variables for the programs a test runs, until it goes.
class EnvironmentVariables {
  public:
    // setenv copies the value, so the strings of the list may go once the constructor returns.
    // Only the names are remembered.
    EnvironmentVariables(std::initializer_list<std::pair<const char *, std::string>> variables)
    {
        for (const auto &[name, value] : variables) {
            FNames.push_back(name);
            setenv(name, value.c_str(), 1);
        }
    }
    // Runs even when a fatal assertion leaves the test early, so later tests in the same process
    // do not inherit the variables.
    ~EnvironmentVariables()
    {
        for (const char *name : FNames)
            unsetenv(name);
    }

  private:
    // Bare pointers, not copies: the names must outlive the object, as the string literals used
    // here do.
    std::vector<const char *> FNames;
};

// Its SetUp already starts a sandbox that serves HTTPS with a certificate of a test authority, so
// its tests do not call Start themselves.
class EndToEndHttps : public EndToEnd {
  protected:
    void SetUp() override
    {
        // Comes first because the authority's files are written below the test's folder.
        EndToEnd::SetUp();
        FAuthority = zkt::test::MakeTestAuthority(FFolder / "authority");
        auto options = zkt::test::SandboxTestOptions();
        options.tlsCertificate = FAuthority.serverCertificate;
        options.tlsKey = FAuthority.serverKey;
        Start(options);
    }

    // Kept after SetUp because a test needs the path of the authority's certificate to make zkt
    // trust it.
    zkt::test::TestAuthority FAuthority;
};

// A sandbox whose certificate no authority of the machine vouches for is
// refused with the transport's own words.
TEST_F(EndToEndHttps, RefusedWithoutTheAuthority)
{
    // Without this check a sandbox that fell back to plain HTTP would make the failures below mean
    // something else.
    ASSERT_EQ(FServer->MWAccessUrl().rfind("https://127.0.0.1:", 0), 0u);
    const auto ping = Zkt({"ping", "mw"});
    EXPECT_EQ(ping.exitCode, 1);
    EXPECT_NE(ping.err.find("SSL certificate problem: unable to get local issuer certificate - "
                            "URL:" +
                            FServer->MWAccessUrl()),
              std::string::npos)
        << ping.err;
    // The ping used the MWAccess service; this send takes the other road, so both are shown to
    // refuse the certificate.
    const auto send = Send("indirect", {"id-gen"});
    EXPECT_EQ(send.exitCode, 1);
    EXPECT_NE(send.err.find("SSL certificate problem"), std::string::npos) << send.err;
}

// zkt trusts the test authority through the variables curl's own tools read.
TEST_F(EndToEndHttps, ServedWithTheAuthorityTrusted)
{
    // Must be a named object: an unnamed one would be destroyed at the end of the statement and
    // the variables would be gone before zkt starts.
    const EnvironmentVariables trust{{"SSL_CERT_FILE", FAuthority.authorityCertificate},
                                     {"CURL_CA_BUNDLE", FAuthority.authorityCertificate}};
    const auto ping = Zkt({"ping", "mw"});
    EXPECT_EQ(ping.exitCode, 0) << ping.err;
    EXPECT_NE(ping.out.find("Banki felület - ping sikeres"), std::string::npos) << ping.out;
    for (const std::string road : {"direct", "indirect"}) {
        const auto send = Send(road, {"id-gen"});
        EXPECT_EQ(send.exitCode, 0) << road << ": " << send.err;
        EXPECT_EQ(Messages(send.out), std::vector<std::string>{"SIKER"}) << send.out;
    }
}

TEST_F(EndToEnd, AThreePartySendShowsThePaymentPageBeforeItWaits)
{
    Start(zkt::test::SandboxTestOptions());
    for (const std::string road : {"direct", "indirect"}) {
        SCOPED_TRACE(road);
        const std::string id = NewTransactionId(road);
        // Filled by the callback while zkt waits and checked after it has ended, so both variables
        // have to outlive the call.
        std::string printed;
        zkt::test::PageResponse paid;
        const auto run = Send(
            road, {"three-party", "--set", "tranz.azon=" + id, "--set", "nyelvkod=en", "--json"},
            [&](pid_t, const std::filesystem::path &err) {
                // The buyer follows the address zkt printed while it waits.
                printed = PrintedPaymentPage(err);
                // The address is printed before zkt starts waiting, so the payment may not be
                // registered yet when it is read. A fatal failure here leaves only the callback;
                // paid then keeps its initial value and the status check below reports it.
                ASSERT_TRUE(zkt::test::WaitForPaymentForm(*FServer, PosId, id));
                // The client is bound to host and port, so Get is given only the part of the
                // printed address from /webshop on.
                httplib::Client browser("127.0.0.1", FServer->Port());
                const auto page = browser.Get(printed.substr(printed.find("/webshop")));
                ASSERT_TRUE(page);
                EXPECT_NE(page->body.find("name=\"kartyaszam\""), std::string::npos);
                paid = zkt::test::SubmitPaymentForm(*FServer, PosId, id, {}, "en");
            });
        // The whole address is compared. The # of the shop id must appear as %23, since a browser
        // would take a bare # as the start of a fragment and drop the rest.
        EXPECT_EQ(printed, "http://127.0.0.1:" + std::to_string(FServer->Port()) +
                               "/webshop/fizetes?posId=%2302299991&azonosito=" + id +
                               "&nyelvkod=en");
        EXPECT_EQ(paid.status, 200) << paid.html;
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // With --json the address is also part of the result on stdout, and it must be the same
        // one that was printed on stderr.
        EXPECT_NE(run.out.find("\"paymentPage\": \"" + printed + "\""), std::string::npos)
            << run.out;
    }
}

TEST_F(EndToEnd, CtrlCAbortsAWaitingSendLogsItAndSaysWhatTheBankMayHaveDone)
{
    Start(zkt::test::SandboxTestOptions());
    const std::string id = NewTransactionId("direct");
    const auto interrupted =
        Send("direct", {"three-party", "--set", "tranz.azon=" + id},
             [&](pid_t pid, const std::filesystem::path &err) {
                 // Once the bank has registered the payment.
                 EXPECT_FALSE(PrintedPaymentPage(err).empty());
                 // Interrupting any earlier could stop zkt before the payment exists, and the
                 // query at the end would then find nothing open.
                 EXPECT_TRUE(zkt::test::WaitForPaymentForm(*FServer, PosId, id));
                 kill(pid, SIGINT);
             });
    // The shell convention for a program ended by a signal: 128 plus 2, the number of SIGINT.
    EXPECT_EQ(interrupted.exitCode, 130);
    EXPECT_NE(interrupted.err.find("zkt: interrupted by the user - URL:" + FServer->Url() +
                                   "/mwaccesspublic/services/MWAccess - SOAPAction:\"\"\n"),
              std::string::npos)
        << interrupted.err;
    EXPECT_NE(interrupted.err.find("zkt: The bank may have registered the transaction " + id +
                                   " all the same; look it up with: zkt send query --set "
                                   "tranz.azon=" +
                                   id + "\n"),
              std::string::npos)
        << interrupted.err;
    // Has to be read before the query below, because the next Send moves FRunFolder to a new
    // folder.
    const std::string log = zkt::test::ReadFile(FRunFolder / "ZAMKosarixTool.log");
    EXPECT_NE(log.find("] KOSARIXFIZETES - hibas inditas (interrupted by the user - URL:"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("<isTransactionID>" + id + "</isTransactionID>"), std::string::npos);

    // It had: the payment is there, still open for its buyer.
    const auto query = Send("direct", {"query", "--set", "tranz.azon=" + id});
    EXPECT_EQ(Row(query.out, "statuszKod"), "FOLYAMATBAN") << query.out;

    // The history keeps the interrupted start as cancelled.
    const auto cancelled = History({"--outcome", "cancelled", "--json"});
    const auto entries = nlohmann::json::parse(cancelled.out);
    // The id-gen and the query are in the same history, so a single entry shows that the outcome
    // filter works.
    ASSERT_EQ(entries.size(), 1u) << cancelled.out;
    EXPECT_EQ(entries[0]["kind"], "three-party");
    EXPECT_EQ(entries[0]["tranz_azon"], id);
}

// Records five exchanges, exports the four that succeeded as a scenario and runs it on the same
// sandbox. The run makes a new payment, because its first step asks for a new identifier.
TEST_F(EndToEnd, TheHistoryOfSendsBecomesAScenarioThatPassesAgain)
{
    Start(zkt::test::SandboxTestOptions());
    const std::string id = NewTransactionId("direct");
    for (const auto &arguments : std::vector<std::vector<std::string>>{
             {"two-party", "--set", "tranz.azon=" + id, "--set", "kartyaLejarat=1230", "--set",
              "ketlepcsos=true"},
             {"query", "--set", "tranz.azon=" + id},
             {"closing", "--set", "tranz.azon=" + id, "--set", "osszeg=1000"}}) {
        const auto sent = Send("direct", arguments);
        EXPECT_EQ(sent.exitCode, 0) << sent.err;
    }
    // Overrides the address from the INI with a port where no server is expected, to get an entry
    // for a call that received no HTTP answer.
    const auto unreachable = Send("direct", {"id-gen", "--url", "http://127.0.0.1:1/nothing"});
    EXPECT_EQ(unreachable.exitCode, 1);

    const auto listed = History({"--json"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // The ordered variant keeps the keys as they were printed; plain json would sort them and the
    // comparison of the key order would lose its meaning.
    const auto entries = nlohmann::ordered_json::parse(listed.out);
    // Newest first: 0 is the unreachable call, 1 the closing, 2 the query, 3 the two-party payment
    // and 4 the id-gen. The indexes below rely on this order.
    ASSERT_EQ(entries.size(), 5u) << listed.out;
    const std::vector<std::string> keys = {"id",    "time",    "source",      "kind",
                                           "road",  "url",     "duration_ms", "http_status",
                                           "codes", "outcome", "tranz_azon"};
    std::vector<std::string> named;
    for (const auto &item : entries[0].items())
        named.push_back(item.key());
    EXPECT_EQ(named, keys);
    EXPECT_EQ(entries[0]["outcome"], "failure");
    // No HTTP answer arrived, so there is no status to keep and 0 stands in its place.
    EXPECT_EQ(entries[0]["http_status"], 0);
    const auto &closing = entries[1];
    EXPECT_EQ(closing["source"], "zkt send");
    EXPECT_EQ(closing["kind"], "closing");
    EXPECT_EQ(closing["road"], "direct");
    EXPECT_EQ(closing["url"], FServer->Url() + "/mwaccesspublic/services/MWAccess");
    EXPECT_EQ(closing["http_status"], 200);
    EXPECT_EQ(closing["codes"], nlohmann::json::array({"SIKER"}));
    EXPECT_EQ(closing["outcome"], "success");
    EXPECT_EQ(closing["tranz_azon"], id);
    EXPECT_TRUE(std::regex_match(closing["time"].get<std::string>(),
                                 std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z")))
        << closing["time"];

    // The two-party request as it went, its card number masked.
    const std::string twoParty = std::to_string(entries[3]["id"].get<int>());
    const auto request = History({"show", twoParty, "--request"});
    // The start document travels escaped inside the SOAP request, hence &lt; in place of the
    // bracket. The mask leaves the first six and the last four digits.
    EXPECT_NE(request.out.find("&lt;isCardNumber&gt;411111******1111&lt;"), std::string::npos)
        << request.out;
    EXPECT_TRUE(History({"show", twoParty, "--curl"}).out.starts_with("curl "));

    std::vector<std::string> exported = {"scenario"};
    // Counts down from 4 to 1 to give the ids oldest first, so the id-gen comes before the steps
    // that use its identifier. Entry 0, the failed call, is left out.
    for (int i = 4; i >= 1; --i)
        exported.push_back(std::to_string(entries[i]["id"].get<int>()));
    const auto yaml = History(exported);
    ASSERT_EQ(yaml.exitCode, 0) << yaml.err;
    const std::string file = WriteFile("exported.yaml", yaml.out);
    const auto run = Zkt({"run", file});
    EXPECT_EQ(run.exitCode, 0) << yaml.out << run.out << run.err;
    EXPECT_NE(run.out.find("4 steps: 4 passed"), std::string::npos) << run.out;

    // The scenario has four steps, so the four newest entries are exactly those of the run and the
    // earlier sends stay out.
    const auto ran = nlohmann::json::parse(History({"--json", "--limit", "4"}).out);
    for (const auto &entry : ran) {
        EXPECT_EQ(entry["source"], "zkt run");
        EXPECT_EQ(entry["outcome"], "success");
    }
}

// The README's shell examples that talk to a sandbox, as a reader pastes them: each
// such block runs whole in a folder laid out like a built checkout (build/release/zkt
// with its INI and demo answers, scenarios/), and must succeed.
class Readme : public EndToEnd {
  protected:
    struct Block {
        int line = 0; // where it starts in the README
        std::string text;
    };

    static std::vector<Block> ShellBlocks(const std::string &readme)
    {
        std::vector<Block> blocks;
        // Holds the block being read. A closing fence moves it to the list and empties it, the
        // closing fences of other kinds are passed over while it is empty, and a block that is
        // never closed is dropped.
        std::optional<Block> open;
        int number = 0;
        for (const auto &line : zkt::SplitLines(readme)) {
            ++number;
            if (!open && line == "```sh")
                open = Block{number, {}};
            else if (open && line == "```")
                blocks.push_back(*std::exchange(open, std::nullopt));
            else if (open)
                open->text += line + "\n";
        }
        return blocks;
    }

    // The first block of the fence kind given (```yaml) under a heading, for the
    // scenario the README walks through.
    static std::string FencedBlock(const std::string &readme, const std::string &heading,
                                   const std::string &fence)
    {
        // The heading is searched for as a whole line, and the fence only from there on, so blocks
        // above the heading are passed over.
        const auto start = readme.find(fence + "\n", readme.find("\n" + heading + "\n"));
        const auto end = readme.find("\n```\n", start);
        // Skips the fence line and keeps the last newline. With a fence of 7 characters at 100 and
        // the end found at 150, it takes 43 characters from 108, up to and including the newline
        // at 150.
        return readme.substr(start + fence.size() + 1, end - start - fence.size());
    }

    // Whether a block calls a server: zkt ping, zkt run, or zkt send without --demo.
    static bool TalksToTheSandbox(const std::string &block)
    {
        // The second group is the rest of the same line, so --demo excuses only the send it is
        // written on. One other call is enough to make the whole block count.
        const std::regex call("build/release/zkt (ping|run|send)([^\\n]*)");
        for (std::sregex_iterator it(block.begin(), block.end(), call), end; it != end; ++it)
            if ((*it)[1] != "send" || (*it)[2].str().find("--demo") == std::string::npos)
                return true;
        return false;
    }

    // The block without the lines that start or stop a sandbox of their own
    // (the test's sandbox stands in for it) and with the test sandbox's port.
    std::string AsRunHere(const std::string &block) const
    {
        // Only lines that begin with these commands are dropped. The port is then replaced
        // everywhere in what remains, so addresses written out in the examples reach the test's
        // sandbox too.
        std::string script;
        for (const auto &line : zkt::SplitLines(block))
            if (!line.starts_with("build/release/zkt-sandbox") && !line.starts_with("kill "))
                script += line + "\n";
        return std::regex_replace(script, std::regex("127\\.0\\.0\\.1:8480"),
                                  "127.0.0.1:" + std::to_string(FServer->Port()));
    }
};

TEST_F(Readme, EveryExampleThatTalksToTheSandboxWorksAsWritten)
{
    const std::string readme = zkt::test::ReadFile(ZKT_SOURCE_DIR "/README.md");
    Start(zkt::test::SandboxTestOptions());
    const auto release = FFolder / "checkout" / "build" / "release";
    std::filesystem::create_directories(release);
    // A copy, not a link: zkt finds its INI and demo answers beside its own file.
    std::filesystem::copy_file(ZKT_EXECUTABLE, release / "zkt");
    std::filesystem::permissions(release / "zkt", std::filesystem::perms::owner_all);
    // Without the recursive option only the files directly in the folder are copied, not those in
    // subfolders. The same holds for the scenarios.
    std::filesystem::copy(ZKT_SOURCE_DIR "/demoXml", release / "demoXml");
    std::filesystem::copy(ZKT_SOURCE_DIR "/scenarios", FFolder / "checkout" / "scenarios");
    // The files the examples name, all pointing at the test's sandbox.
    for (const auto &ini : {release / "ZAMKosarixTool.ini", FFolder / "checkout" / "my.ini",
                            FFolder / "checkout" / "bank-test.ini"})
        std::ofstream(ini) << FServer->IniText();
    std::ofstream(FFolder / "checkout" / "bank-ca.pem") << "";
    // The unnamed stream is closed at the end of the statement, so the file is complete before the
    // first block runs.
    std::ofstream(FFolder / "checkout" / "my-shop.yaml")
        << FencedBlock(readme, "### A scenario, step by step", "```yaml");

    int ran = 0;
    for (const auto &block : ShellBlocks(readme)) {
        if (!TalksToTheSandbox(block.text))
            continue;
        ++ran;
        // With -e the block stops at its first failing command, and pipefail makes a failure
        // inside a pipe count. Otherwise bash would report only how the last command ended. The
        // working folder makes build/release/zkt resolve to the copy.
        const auto run = zkt::test::RunProgram(
            {"bash", "-e", "-o", "pipefail", "-c", AsRunHere(block.text)}, FFolder / "checkout");
        EXPECT_EQ(run.exitCode, 0) << "README.md:" << block.line << "\n"
                                   << block.text << run.out << run.err;
        // A failed scenario step shows in the summary even where a block keeps going.
        EXPECT_FALSE(std::regex_search(run.out, std::regex(" [1-9][0-9]* failed,")))
            << "README.md:" << block.line << "\n"
            << run.out;
    }
    // Keeps the test from passing with nothing run, for example after the fences or the commands
    // in the README have changed their form.
    EXPECT_GE(ran, 5) << "the README's examples were not found";
}

} // namespace
