// zkt against zkt-sandbox: every transaction of the tool over both roads, as a
// merchant developer would try them on one machine.
#include "core/Text.h"
#include "tests/Programs.h"
#include "tests/SandboxSupport.h"
#include "tests/TestAuthority.h"
#include "tests/TestCertificateDatabase.h"
#include "tests/TestFiles.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using zkt::test::ProgramRun;

constexpr const char *PosId = "#02299991";

// The value of a "name=value" row of zkt's output; empty when there is none.
std::string Row(const std::string &output, const std::string &name)
{
    const std::string prefix = name + "=";
    for (const auto &line : zkt::SplitLines(output))
        if (line.rfind(prefix, 0) == 0)
            return line.substr(prefix.size());
    return {};
}

std::vector<std::string> Messages(const std::string &output)
{
    std::vector<std::string> messages;
    for (const auto &line : zkt::SplitLines(output))
        if (line.rfind("message: ", 0) == 0)
            messages.push_back(line.substr(9));
    return messages;
}

class EndToEnd : public zkt::test::TempFolderTest {
  protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        setenv("ZKT_CERT_DB", (FFolder / "no-database").c_str(), 1);
    }

    void Start(zkt::sandbox::SandboxOptions options)
    {
        FServer = zkt::test::StartSandbox(std::move(options));
        FIni = WriteFile("ZAMKosarixTool.ini", FServer->IniText());
    }

    // zkt send with the sandbox's INI; the folder gets its own run files per call.
    ProgramRun Send(const std::string &road, std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {ZKT_EXECUTABLE, "send"});
        arguments.insert(arguments.end(), {"--road", road, "--ini", FIni});
        const auto folder = FFolder / ("run" + std::to_string(++FRuns));
        std::filesystem::create_directories(folder);
        return zkt::test::RunProgram(arguments, folder);
    }

    // zkt with the sandbox's INI, any command.
    ProgramRun Zkt(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), ZKT_EXECUTABLE);
        arguments.insert(arguments.end(), {"--ini", FIni});
        return zkt::test::RunProgram(arguments, FFolder);
    }

    std::string NewTransactionId(const std::string &road)
    {
        const auto run = Send(road, {"id-gen"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return Row(run.out, "tranz.azon");
    }

    std::unique_ptr<zkt::sandbox::SandboxServer> FServer;
    std::string FIni;
    int FRuns = 0;
};

TEST_F(EndToEnd, APaymentsWholeLifeOnBothRoadsInlineAndMultiReference)
{
    for (const bool multiref : {false, true}) {
        auto options = zkt::test::SandboxTestOptions();
        options.multiref = multiref;
        Start(options);
        for (const std::string road : {"direct", "indirect"}) {
            SCOPED_TRACE(road + (multiref ? " multiref" : " inline"));

            // Three-party: zkt waits while the buyer pays on the payment page.
            const std::string threePartyId = NewTransactionId(road);
            ASSERT_EQ(threePartyId.size(), 18u);
            auto threeParty = std::async(std::launch::async, [&] {
                return Send(road, {"three-party", "--set", "tranz.azon=" + threePartyId});
            });
            const auto page = zkt::test::PayOnPaymentPage(*FServer, PosId, threePartyId);
            EXPECT_EQ(page.status, 200) << page.html;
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
            EXPECT_EQ(Row(approved.out, "valaszKod"), road == "direct" ? "000" : "SIKER");

            const auto declined =
                Send(road, {"two-party", "--set", "tranz.azon=" + NewTransactionId(road), "--set",
                            "kartyaLejarat=1230", "--set", "kartyaszam=4000000000000002"});
            EXPECT_EQ(declined.exitCode, 0) << declined.err;
            EXPECT_EQ(Messages(declined.out), std::vector<std::string>{"ELUTASITVA"})
                << declined.out;

            const auto closed = Send(
                road, {"closing", "--set", "tranz.azon=" + twoStagedId, "--set", "osszeg=1000"});
            EXPECT_EQ(Messages(closed.out), std::vector<std::string>{"SIKER"}) << closed.out;
            const auto closedAgain = Send(road, {"closing", "--set", "tranz.azon=" + twoStagedId});
            EXPECT_EQ(Messages(closedAgain.out), std::vector<std::string>{"MARLEZART"});

            // Crediting the three-party payment, never above what is left.
            const auto credited = Send(
                road, {"crediting", "--set", "tranz.azon=" + threePartyId, "--set", "osszeg=4000"});
            EXPECT_EQ(Messages(credited.out), std::vector<std::string>{"SIKER"}) << credited.out;
            const auto tooMuch = Send(
                road, {"crediting", "--set", "tranz.azon=" + threePartyId, "--set", "osszeg=400"});
            EXPECT_EQ(Messages(tooMuch.out), std::vector<std::string>{"OSSZEGTULLEPES"});

            // The query finds the payments just made, one by its id.
            const auto one = Send(road, {"query", "--set", "tranz.azon=" + twoStagedId});
            EXPECT_EQ(Row(one.out, "tranz.azon"), twoStagedId) << one.out;
            EXPECT_EQ(Row(one.out, "osszeg"), "1000");
            EXPECT_TRUE(one.out.ends_with("record: 1 / 1\n")) << one.out;
            const auto all = Send(road, {"query", "--record", "3"});
            EXPECT_EQ(all.exitCode, 0) << all.err;
            EXPECT_NE(all.out.find("record: 3 / "), std::string::npos) << all.out;
        }
    }
}

TEST_F(EndToEnd, ASignedStartIsVerifiedByTheSandbox)
{
    zkt::test::TestCertificateDatabase database(FFolder / "certificates");
    database.AddWithKey("shop", 1024, "/CN=Webbolt Teszt", "digitalSignature");
    database.Use();
    zkt::test::TestCertificateDatabase other(FFolder / "other");
    other.AddWithKey("stranger", 1024, "/CN=Idegen", "digitalSignature");

    auto options = zkt::test::SandboxTestOptions();
    options.trustCertificates = {(FFolder / "certificates" / "shop.crt").string()};
    Start(options);

    const auto trusted = Send("direct", {"id-gen", "--raw"});
    EXPECT_EQ(trusted.exitCode, 0) << trusted.err;
    EXPECT_NE(trusted.out.find("<isClientSignature>"), std::string::npos);
    EXPECT_EQ(Messages(trusted.out), std::vector<std::string>{"SIKER"}) << trusted.out;

    other.Use();
    const auto untrusted = Send("direct", {"id-gen"});
    EXPECT_EQ(untrusted.exitCode, 0) << untrusted.err;
    EXPECT_EQ(Messages(untrusted.out), std::vector<std::string>{"ALAIRASHIBA"}) << untrusted.out;
}

// Each action of a faults file as zkt send sees it, on both roads: the
// failure the shop's developer reads, or the message code in the answer.
TEST_F(EndToEnd, FaultsFileActionsAsZktSendSeesThem)
{
    auto options = zkt::test::SandboxTestOptions();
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
            if (const auto at = text.find("{url}"); at != std::string::npos)
                text.replace(at, 5, url);
            const auto run = Send(road, {"id-gen", "--set", std::string("posId=") + c.posId});
            EXPECT_EQ(run.exitCode, c.exitCode) << road << " " << c.posId << ": " << run.err;
            EXPECT_NE((c.exitCode == 0 ? run.out : run.err).find(text), std::string::npos)
                << road << " " << c.posId << ":\n"
                << run.out << run.err;
        }
    }
}

// Sets environment variables for the programs a test runs, until it goes.
class EnvironmentVariables {
  public:
    EnvironmentVariables(std::initializer_list<std::pair<const char *, std::string>> variables)
    {
        for (const auto &[name, value] : variables) {
            FNames.push_back(name);
            setenv(name, value.c_str(), 1);
        }
    }
    ~EnvironmentVariables()
    {
        for (const char *name : FNames)
            unsetenv(name);
    }

  private:
    std::vector<const char *> FNames;
};

class EndToEndHttps : public EndToEnd {
  protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        FAuthority = zkt::test::MakeTestAuthority(FFolder / "authority");
        auto options = zkt::test::SandboxTestOptions();
        options.tlsCertificate = FAuthority.serverCertificate;
        options.tlsKey = FAuthority.serverKey;
        Start(options);
    }

    zkt::test::TestAuthority FAuthority;
};

// A sandbox whose certificate no authority of the machine vouches for is
// refused with the transport's own words.
TEST_F(EndToEndHttps, RefusedWithoutTheAuthority)
{
    ASSERT_EQ(FServer->MWAccessUrl().rfind("https://127.0.0.1:", 0), 0u);
    const auto ping = Zkt({"ping", "mw"});
    EXPECT_EQ(ping.exitCode, 1);
    EXPECT_NE(ping.err.find("SSL certificate problem: unable to get local issuer certificate - "
                            "URL:" +
                            FServer->MWAccessUrl()),
              std::string::npos)
        << ping.err;
    const auto send = Send("indirect", {"id-gen"});
    EXPECT_EQ(send.exitCode, 1);
    EXPECT_NE(send.err.find("SSL certificate problem"), std::string::npos) << send.err;
}

// zkt trusts the test authority through the variables curl's own tools read.
// Disabled until zkt reads them (issue 20 teaches it); then the prefix goes.
TEST_F(EndToEndHttps, DISABLED_ServedWithTheAuthorityTrusted)
{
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

} // namespace
