// The sandbox as a test double for shops: the faults file and the delays, the
// page of what it holds with its journal of requests, and its WSDL documents.

#include "sandbox/FaultRules.h"
#include "sandbox/RequestJournal.h"
#include "sandbox/SandboxServer.h"
#include "services/uKosarixClient.h"
#include "tests/SandboxProcess.h"
#include "tests/SandboxSupport.h"
#include "tests/TestFiles.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <thread>

namespace zkt {
namespace {

using sandbox::CallFacts;
using sandbox::FaultRules;
using sandbox::SandboxServer;

// Checks the sandbox at three depths: functions called directly (fault rules, delays, masking and
// cutting of journal texts), a server inside the test program reached through the SOAP client or
// plain HTTP, and the sandbox as a process of its own where signals and exit codes matter. Shop
// turns a thrown failure into text the tests can compare; what a call left behind is then looked
// for on the page at "/". The journal is written after the answer, so the tests poll that page, or
// the process's output, until the expected text shows and then count or compare.
constexpr const char *Pos = "#02299991";

// The merchant road's client, as the tool holds it.
struct Shop {
    explicit Shop(const SandboxServer &server) { proxy.SetURL(server.KosarixUrl()); }

    // The failure's message; empty when the call was answered.
    std::string IdGenerationFailure(const std::string &posId = Pos)
    {
        try {
            service.tranzakcioAzonositoGeneralas(posId);
            return {};
        } catch (const std::exception &failure) {
            return failure.what();
        }
    }

    // Declared before service, which is built from a reference to it: members are initialised in
    // the order of their declaration, so swapping the two would hand service a proxy that does not
    // exist yet.
    THTTPRIO proxy;
    KosarixService service{proxy};
};

// Returns the body, which is also empty when no response came at all. A caller that must tell the
// two apart passes status: it is -1 when the request itself failed, else the HTTP status.
std::string Get(const SandboxServer &server, const std::string &path, int *status = nullptr,
                const httplib::Headers &headers = {})
{
    httplib::Client client("127.0.0.1", server.Port());
    const auto response = client.Get(path.c_str(), headers);
    if (status)
        *status = response ? response->status : -1;
    return response ? response->body : std::string();
}

// The page of what the sandbox holds once it shows every one of texts, or
// after 2 s: the journal is written after the answer has gone.
std::string OverviewShowing(const SandboxServer &server, std::vector<std::string> texts)
{
    std::string page;
    // 200 rounds with a pause of 10 ms make the 2 s, the time of the requests not counted. When
    // they run out, the last page is returned rather than an error, so the caller's own
    // expectation fails and can print what was there.
    for (int attempt = 0; attempt < 200; ++attempt) {
        page = Get(server, "/");
        if (std::all_of(texts.begin(), texts.end(), [&](const std::string &text) {
                return page.find(text) != std::string::npos;
            }))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return page;
}

std::size_t CountOf(const std::string &text, const std::string &part)
{
    std::size_t count = 0;
    // The search goes on one character after the last find, not after its end, so overlapping
    // finds count too: "aa" is in "aaa" twice.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(SandboxFaultsFile, MistakesAreRefusedWithTheirLineAndReason)
{
    struct Case {
        const char *yaml;
        const char *message; // after "faults.yaml:"
    };
    // Positions are line:column, both counted from 1. In "- match: {amount: 12.345}" ten
    // characters precede "amount" and its name, colon and blank take eight more, so the value is
    // at column 19. A mistake in a value points at the value, an unknown or repeated key at the
    // key. An unquoted #02299991 is a YAML comment, which leaves posId without a value, so that
    // message points at the key.
    const Case cases[] = {
        {"- match: {operation: ping\n  do: {}\n", "2:5: Not valid YAML: end of map flow not found."},
        {"match: {}\n", "1:1: A faults file is a list of rules"},
        {"- do: {reset: true}\n  mach: {}\n", "2:3: Unknown key \"mach\" in A rule; the keys are: "
                                              "name, match, do, times."},
        {"- match: {operation: ping}\n", "1:3: The rule has no \"do\""},
        {"- match: {operation: startWorkflowSync}\n  do: {reset: true}\n",
         "1:22: No operation \"startWorkflowSync\"; the operations are: ping, getWorkflowState,"},
        {"- match: {template: KOSARIX}\n  do: {reset: true}\n",
         "1:21: No template \"KOSARIX\"; the templates are: KOSARIXFIZETES,"},
        {"- match:\n    posId: #02299991\n  do: {reset: true}\n",
         "2:5: \"posId\" needs a value (quote a value that starts with #"},
        {"- match: {amount: 12.345}\n  do: {reset: true}\n",
         "1:19: \"amount\" is an amount with at most two decimals"},
        {"- match: {every: 0}\n  do: {reset: true}\n",
         "1:18: \"every\" is a whole number from 1 to 1000000, not \"0\"."},
        {"- do: {http_status: 99}\n", "1:21: \"http_status\" is a whole number from 200 to 599"},
        {"- do: {delay_ms: -5}\n", "1:18: \"delay_ms\" is a whole number from 0 to 600000"},
        {"- do: {reset: false}\n", "1:15: \"reset\" is \"true\" or left out."},
        {"- do: {reset: true, empty: true}\n",
         "1:28: \"empty\" and \"reset\" in one rule: a rule does one thing"},
        {"- do: {}\n", "1:7: \"do\" is empty"},
        {"- do: {message: elutasitva}\n", "1:17: \"message\" is a message code in capitals"},
        {"- match: {operation: ping}\n  do: {message: SIKER}\n",
         "2:17: The answer of ping carries no message codes."},
        {"- do: {reset: true}\n  do: {empty: true}\n", "2:3: \"do\" is given twice."},
    };
    for (const auto &c : cases) {
        try {
            FaultRules::Parse(c.yaml, "faults.yaml");
            // Reached when Parse took the text without throwing; without this line an accepted
            // mistake would pass unnoticed.
            ADD_FAILURE() << "taken: " << c.yaml;
        } catch (const sandbox::FaultsFileError &error) {
            // The position must follow the file name directly, but the message may go on after the
            // expected text: the lists of operations and templates are compared by their
            // beginning.
            EXPECT_NE(std::string(error.what()).find(std::string("faults.yaml:") + c.message),
                      std::string::npos)
                << c.yaml << "\n"
                << error.what();
        }
    }
    // No text and nothing but a comment both give a rule set with no rules, unlike "match: {}"
    // above, which has content but is not a list.
    EXPECT_EQ(FaultRules::Parse("", "faults.yaml")->Count(), 0u); // no faults
    EXPECT_EQ(FaultRules::Parse("# nothing yet\n", "faults.yaml")->Count(), 0u);
}

TEST(SandboxFaultsFile, TheFirstRuleThatMatchesActs)
{
    const auto rules = FaultRules::Parse(R"(
- name: declined two-party
  match: { template: KOSARIXFIZETESKETSZEREPLOS, posId: "#02299991", amount: "2500" }
  do: { message: ELUTASITVA }
- match: { operation: tranzakcioAzonositoGeneralas }
  do: { http_status: 503 }
- match: { posId: "#02299991" }
  do: { delay_ms: 10 }
)",
                                         "faults.yaml");
    struct Case {
        CallFacts call;
        const char *rule; // label, or "" for none
    };
    // Amounts are compared as numbers: "2500.00" and "2500" both fit the first rule. With "2501",
    // or with another template, the first rule no longer fits and the call falls through to the
    // third, which asks for the posId alone. With posId "#1" the two-party start fits none of the
    // three.
    const Case cases[] = {
        {{"startWorkflowSynch", "KOSARIXFIZETESKETSZEREPLOS", Pos, "2500.00", true},
         "declined two-party"},
        {{"fizetesiTranzakcioKetszereplos", "KOSARIXFIZETESKETSZEREPLOS", Pos, "2500", true},
         "declined two-party"},
        {{"startWorkflowSynch", "KOSARIXFIZETESKETSZEREPLOS", Pos, "2501", true}, "#3 (line 7)"},
        {{"startWorkflowSynch", "KOSARIXFIZETES", Pos, "2500", true}, "#3 (line 7)"},
        {{"tranzakcioAzonositoGeneralas", "KOSARIXTRANZAZONGENERALAS", "#1", "", true},
         "#2 (line 5)"},
        {{"startWorkflowSynch", "KOSARIXFIZETESKETSZEREPLOS", "#1", "2500", true}, ""},
        {{"ping", "", Pos, "", false}, "#3 (line 7)"},
    };
    for (const auto &c : cases) {
        // Acting gives a null pointer when no rule fits, which the next line turns into the empty
        // label of the table.
        const auto *rule = rules->Acting(c.call);
        EXPECT_EQ(rule ? rule->label : "", c.rule) << c.call.operation << " " << c.call.amount;
    }

    // A message code needs an answer to carry it: ping passes over that rule.
    const auto message = FaultRules::Parse("- do: {message: ELUTASITVA}\n", "faults.yaml");
    EXPECT_EQ(message->Acting({.operation = "ping", .answersWithCodes = false}), nullptr);
    EXPECT_NE(message->Acting({.operation = "startProcess", .answersWithCodes = true}), nullptr);
}

TEST(SandboxDelay, ReadsMillisecondsAndJitter)
{
    struct Case {
        const char *text;
        int base; // -1: refused
        int jitter;
    };
    // 600000 is the largest delay taken and 600001 is refused. 200:201 is refused because a jitter
    // above the base could ask for a wait below zero. A missing half on either side of the colon,
    // an exponent and a trailing blank are refused too, so the whole text has to be a number or a
    // pair of them.
    const Case cases[] = {
        {"200", 200, 0},    {"200:50", 200, 50}, {"0", 0, 0},    {"600000", 600000, 0},
        {"200:201", -1, 0}, {"600001", -1, 0},   {"-1", -1, 0},  {"", -1, 0},
        {"200:", -1, 0},    {":50", -1, 0},      {"2e3", -1, 0}, {"200 ", -1, 0},
    };
    for (const auto &c : cases) {
        const auto delay = sandbox::ParseAnswerDelay(c.text);
        // Stops the test on a mismatch: the lines below read the value, which is there only when
        // the text was accepted.
        ASSERT_EQ(delay.has_value(), c.base >= 0) << c.text;
        if (!delay)
            continue;
        EXPECT_EQ(delay->base.count(), c.base) << c.text;
        EXPECT_EQ(delay->jitter.count(), c.jitter) << c.text;
        // A draw may land anywhere in the range, so several are taken and just the bounds are
        // checked: 150 to 250 for "200:50". Without jitter both bounds are the base, which makes
        // the check exact.
        for (int draw = 0; draw < 20; ++draw) {
            const auto wait = delay->Draw().count();
            EXPECT_GE(wait, c.base - c.jitter) << c.text;
            EXPECT_LE(wait, c.base + c.jitter) << c.text;
        }
    }
}

class SandboxFaults : public test::TempFolderTest {
  protected:
    // The faults file is written before the server starts, since its path goes in with the
    // options. The caller owns the server and must keep the pointer for as long as it sends
    // requests.
    std::unique_ptr<SandboxServer> Start(const std::string &faults,
                                         std::chrono::milliseconds delay = {})
    {
        auto options = test::SandboxTestOptions();
        options.faultsFile = WriteFile("faults.yaml", faults);
        options.delay.base = delay;
        return test::StartSandbox(options);
    }
};

// "every: 3" counts the calls its match fits and acts on each third one; the
// journal names the rule on those calls only.
TEST_F(SandboxFaults, EveryThirdMatchingCallFails)
{
    const auto server = Start("- match: { operation: tranzakcioAzonositoGeneralas, every: 3 }\n"
                              "  do: { http_status: 503 }\n");
    Shop shop(*server);
    // Calls 3 and 6 are the ones to fail, so the counter has to start again, or go on, after its
    // first hit.
    for (int call = 1; call <= 6; ++call) {
        const std::string failure = shop.IdGenerationFailure();
        if (call % 3 == 0)
            EXPECT_EQ(failure, "Service Unavailable (503) - '" + server->KosarixUrl() + "'")
                << call;
        else
            EXPECT_EQ(failure, "") << call;
        // Placed between two hits on purpose: were the ping counted as the fifth match, call 5
        // would become the sixth and fail in place of call 6.
        if (call == 4)
            shop.service.ping(); // another operation: neither counted nor failed
    }
    // Seven requests are the six calls and the one ping. Waiting for that number makes sure the
    // entry of the last call is in before the rows are counted.
    const std::string page = OverviewShowing(*server, {"Last requests (7,"});
    EXPECT_EQ(CountOf(page, "<td>#1 (line 1): http_status 503</td>"), 2u) << page;
    EXPECT_EQ(CountOf(page, "<td>503</td>"), 2u);
}

// --delay before every SOAP answer, and a rule's delay_ms on top of it. Only
// that the answer waited is asserted: how long it took beyond is not a test's.
TEST_F(SandboxFaults, AnswersWaitForTheDelays)
{
    // The rule fits "#slow" alone, so that call waits 200 + 300 = 500 ms at least, while the one
    // with Pos waits for the general 200 ms.
    const auto server = Start("- match: { posId: \"#slow\" }\n  do: { delay_ms: 300 }\n",
                              std::chrono::milliseconds(200));
    Shop shop(*server);
    for (const auto &[posId, least] : {std::pair{Pos, 200}, std::pair{"#slow", 500}}) {
        // Taken before the call and from the steady clock, which does not jump when the system
        // time is set; the time measured therefore includes the whole wait.
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(shop.IdGenerationFailure(posId), "");
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(least))
            << posId;
    }
}

TEST_F(SandboxFaults, SighupReadsTheFileAgainAndABadOneKeepsTheRules)
{
    const std::string faults = WriteFile("faults.yaml", "- match: { posId: \"#x\" }\n"
                                                        "  do: { http_status: 503 }\n");
    // A process of its own, because the signals below would otherwise hit the test program. Port 0
    // lets the system choose a free port, which is then learnt from the URL the sandbox prints.
    test::SandboxProcess sandbox({"--port", "0", "--db", ":memory:", "--faults", faults}, FFolder);
    const std::string base = sandbox.WaitForUrl();
    ASSERT_FALSE(base.empty()) << sandbox.Err();
    THTTPRIO proxy;
    proxy.SetURL(base + std::string(sandbox::KosarixPath));
    KosarixService shop(proxy);
    // Does what Shop does, but against a URL: Shop takes a server object, and here the server
    // lives in another process.
    const auto failure = [&] {
        try {
            shop.tranzakcioAzonositoGeneralas("#x");
            return std::string();
        } catch (const std::exception &error) {
            return std::string(error.what());
        }
    };
    // Waits (at most 10 s) until the sandbox has said it, on stdout or stderr.
    const auto said = [&](const std::string &text) {
        for (int attempt = 0; attempt < 500; ++attempt) {
            if ((sandbox.Out() + sandbox.Err()).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    EXPECT_NE(failure().find("(503)"), std::string::npos);
    EXPECT_TRUE(said("tranzakcioAzonositoGeneralas rule: #1 (line 1): http_status 503"))
        << sandbox.Out();

    // Written under the same name, so the path given at the start now leads to the new rule. That
    // rule has no match and answers with a fault instead of a 503, so the next failure shows which
    // rules are in force.
    WriteFile("faults.yaml", "- name: bank down\n  do: { fault: \"A bank nem elérhető\" }\n");
    sandbox.Signal(SIGHUP);
    // A signal is handled at some later moment. Calling before the sandbox has reported the
    // reading could still meet the old rules.
    ASSERT_TRUE(said("faults file " + faults + " read again: 1 rule")) << sandbox.Out();
    EXPECT_EQ(failure(), "A bank nem elérhető");

    WriteFile("faults.yaml", "- do: { reset: yes }\n");
    sandbox.Signal(SIGHUP);
    // The same failure as before, checked after this message, shows that the refused file did not
    // clear the rules. Only "true" is taken for reset; "yes" is not read as a synonym.
    ASSERT_TRUE(said(faults + ":1:16: \"reset\" is \"true\" or left out. The faults file is "
                              "refused; the rules in force stay."))
        << sandbox.Err();
    EXPECT_EQ(failure(), "A bank nem elérhető");
    EXPECT_TRUE(said("rule: bank down: fault"));

    sandbox.Signal(SIGTERM);
    EXPECT_EQ(sandbox.WaitForExit(), 0);

    // At start a bad file is refused outright.
    test::SandboxProcess refused({"--port", "0", "--db", ":memory:", "--faults", faults}, FFolder);
    EXPECT_EQ(refused.WaitForExit(), 1);
    EXPECT_NE(refused.Err().find("zkt-sandbox: " + faults +
                                 ":1:16: \"reset\" is \"true\" or "
                                 "left out. Mend the faults file"),
              std::string::npos)
        << refused.Err();
}

TEST(SandboxJournal, CardNumbersAndCvcsAreMasked)
{
    struct Case {
        const char *text;
        const char *masked;
    };
    // The first six and last four digits of a card number stay, and the digits between become
    // stars. Blanks keep their place and do not count as digits, nor does the "20" of "%20":
    // 4111%201111 becomes 4111%2011**. A CVC is starred whole, one star for each digit, so the
    // length of the text does not change.
    const Case cases[] = {
        {"<kartyaszam xsi:type=\"xsd:string\">4111111111111111</kartyaszam>",
         "<kartyaszam xsi:type=\"xsd:string\">411111******1111</kartyaszam>"},
        {"<ns1:kartyaszam>4111 1111 1111 1111</ns1:kartyaszam><cvc2cvv2>123</cvc2cvv2>",
         "<ns1:kartyaszam>4111 11** **** 1111</ns1:kartyaszam><cvc2cvv2>***</cvc2cvv2>"},
        // A start document inside arg1, escaped.
        {"&lt;isCardNumber&gt;5555555555554444&lt;/isCardNumber&gt;&lt;isCVCCVV&gt;987&lt;/"
         "isCVCCVV&gt;",
         "&lt;isCardNumber&gt;555555******4444&lt;/isCardNumber&gt;&lt;isCVCCVV&gt;***&lt;/"
         "isCVCCVV&gt;"},
        {"<isCardNumber>4000000000000002</isCardNumber>",
         "<isCardNumber>400000******0002</isCardNumber>"},
        // The payment page's form, a blank as "+" and one as "%20".
        {"posId=%2302299991&kartyaszam=4111+1111+1111+1111&lejarat=1230&cvc=123",
         "posId=%2302299991&kartyaszam=4111+11**+****+1111&lejarat=1230&cvc=***"},
        {"kartyaszam=4111%201111%201111%201111", "kartyaszam=4111%2011**%20****%201111"},
        {"/webshop/fizetes?cvc=123&x=1", "/webshop/fizetes?cvc=***&x=1"},
        // Names that only contain a card field's name, and empty fields.
        {"<cvcx>123</cvcx><xkartyaszam>4111111111111111</xkartyaszam>",
         "<cvcx>123</cvcx><xkartyaszam>4111111111111111</xkartyaszam>"},
        {"<kartyaszam/><cvc2cvv2></cvc2cvv2>", "<kartyaszam/><cvc2cvv2></cvc2cvv2>"},
        {"azonosito=202412011234567890", "azonosito=202412011234567890"},
        // Near misses next to the names, a name at either end of the text.
        {"<isCVCCV>12</isCVCCV><isCVCCVV>345</isCVCCVV>",
         "<isCVCCV>12</isCVCCV><isCVCCVV>***</isCVCCVV>"},
        {"cvc=12&vcvc=3&cvcvc=4&cvc", "cvc=**&vcvc=3&cvcvc=4&cvc"},
        {"kartyaszam=4111111111111111&x=kartyasza", "kartyaszam=411111******1111&x=kartyasza"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sandbox::MaskedCardData(c.text), c.masked) << c.text;
}

TEST(SandboxJournal, KeepsTheLastRequestsNewestFirst)
{
    // Room for three: adding five drops "/1" and "/2", and what is left comes back as "/5", "/4",
    // "/3".
    sandbox::RequestJournal journal(3);
    for (int i = 1; i <= 5; ++i) {
        sandbox::JournalEntry entry;
        entry.path = "/" + std::to_string(i);
        journal.Add(std::move(entry));
    }
    const auto entries = journal.Newest();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].path, "/5");
    EXPECT_EQ(entries[2].path, "/3");

    // Cut at 64 KiB, not inside a character, a card number across the cut
    // masked whole.
    const std::size_t limit = sandbox::JournalEntry::MaxTextBytes;
    // The é takes two bytes in UTF-8, the first inside the limit and the second beyond it. It is
    // left out whole, so limit - 1 bytes are kept, and the note counts the é and the 41 bytes of
    // the element as 43 more bytes.
    const std::string text =
        std::string(limit - 1, 'a') + "é<kartyaszam>4111111111111111</kartyaszam>";
    EXPECT_EQ(sandbox::JournalText(text), std::string(limit - 1, 'a') + "\n… (" +
                                              std::to_string(text.size() - limit + 1) +
                                              " more bytes)");
    // Twenty bytes remain before the cut: twelve for the opening tag and eight for digits. The
    // seventh and eighth are stars because the whole number was masked; masking has to come before
    // the cut.
    const std::string across =
        std::string(limit - 20, 'a') + "<kartyaszam>4111111111111111</kartyaszam>";
    EXPECT_EQ(sandbox::JournalText(across).substr(limit - 20, 20), "<kartyaszam>411111**");
}

// The page of what the sandbox holds: a three-party payment waiting for its
// page (with its link), the payments with their card masked, and the journal
// with each request and answer, masked, on demand. Every value is escaped.
TEST_F(SandboxFaults, ThePageShowsPaymentsWaitingStartsAndTheJournal)
{
    const auto server = test::StartSandbox(test::SandboxTestOptions());
    Shop shop(*server);
    // Markup as a posId: unescaped, it would turn into an element of the page.
    const std::string hostilePos = "<b>#1</b>";
    const auto twoPartyId = shop.service.tranzakcioAzonositoGeneralas(hostilePos)->azonosito;
    TwoPartyPaymentArguments card;
    card.posId = hostilePos;
    card.azonosito = twoPartyId;
    card.osszeg = "2500";
    card.devizanem = "HUF";
    card.nyelvkod = "hu";
    card.kartyaszam = "4111111111111111";
    card.cvc2cvv2 = "123";
    card.kartyaLejarat = "1230";
    EXPECT_EQ(shop.service.fizetesiTranzakcioKetszereplos(card)->valaszKod, "SIKER");

    const auto waitingId = shop.service.tranzakcioAzonositoGeneralas(Pos)->azonosito;
    // The start is answered only after the buyer has used the payment page, so it runs on a thread
    // of its own with its own client. The future is declared after the server and so destroyed
    // before it; its destructor waits for the call, which keeps the server alive while the call
    // needs it.
    auto waiting = std::async(std::launch::async, [&] {
        Shop buyerSide(*server);
        ThreePartyPaymentArguments start;
        start.posId = Pos;
        start.azonosito = waitingId;
        start.osszeg = "990";
        start.devizanem = "HUF";
        start.nyelvkod = "en";
        return buyerSide.service.fizetesiTranzakcio(start);
    });
    // The other thread may not have sent its start yet; the page is read once the payment's form
    // can be reached.
    ASSERT_TRUE(test::WaitForPaymentForm(*server, Pos, waitingId));

    int status = 0;
    const std::string page = OverviewShowing(*server, {"<td>fizetesiTranzakcioKetszereplos</td>"});
    // Fetched once more because OverviewShowing does not hand out the status.
    EXPECT_EQ(Get(*server, "/", &status).substr(0, 15), "<!DOCTYPE html>");
    EXPECT_EQ(status, 200);
    // Waiting: its page in the language it asked for.
    EXPECT_NE(page.find("<a href=\"/webshop/fizetes?posId=%2302299991&amp;azonosito=" + waitingId +
                        "&amp;nyelvkod=en\">pay or cancel</a>"),
              std::string::npos)
        << page;
    // Payments, newest first.
    const auto pendingRow = page.find("<td>" + waitingId +
                                      "</td><td>three-party</td>"
                                      "<td>FOLYAMATBAN</td><td>990 HUF</td>");
    const auto paidRow = page.find("<td>" + twoPartyId +
                                   "</td><td>two-party</td><td>SIKERES</td>"
                                   "<td>2500 HUF</td><td>411111******1111");
    EXPECT_NE(pendingRow, std::string::npos) << page;
    EXPECT_LT(pendingRow, paidRow);
    // Escaped, and no card number or CVC in the clear: the journal shows the
    // two-party request with both masked.
    EXPECT_EQ(page.find(hostilePos), std::string::npos);
    EXPECT_NE(page.find("<td>&lt;b&gt;#1&lt;/b&gt;</td>"), std::string::npos);
    EXPECT_EQ(page.find("4111111111111111"), std::string::npos);
    EXPECT_NE(page.find("&lt;kartyaszam xsi:type=&quot;xsd:string&quot;&gt;411111******1111"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("&lt;cvc2cvv2 xsi:type=&quot;xsd:string&quot;&gt;***&lt;"),
              std::string::npos);
    EXPECT_NE(page.find("<td>fizetesiTranzakcioKetszereplos</td><td>200 SIKER</td>"),
              std::string::npos);
    // The page's own requests are not in the journal.
    EXPECT_EQ(page.find("<td>GET /</td>"), std::string::npos);

    const auto paid = test::SubmitPaymentForm(*server, Pos, waitingId);
    EXPECT_EQ(paid.status, 200);
    // Waits a limited time first, as get() alone would hang the test if the paid start were not
    // answered.
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiting.get()->valaszKod, "SIKER");
    // The three-party start enters the journal only now: its answer had to go out first, and that
    // waited for the form.
    const std::string after =
        OverviewShowing(*server, {"<td>POST /webshop/fizetes</td>", "<td>fizetesiTranzakcio</td>"});
    EXPECT_NE(after.find("Waiting for their payment page (0)"), std::string::npos);
    // The page's form: the card starred, the form's CVC too.
    EXPECT_NE(after.find("kartyaszam=411111******1111"), std::string::npos) << after;
    EXPECT_NE(after.find("cvc=***"), std::string::npos);

    // A client used directly, since Get returns the body and status but not the headers.
    httplib::Client client("127.0.0.1", server->Port());
    const auto headers = client.Get("/");
    ASSERT_TRUE(headers);
    EXPECT_EQ(headers->get_header_value("X-Frame-Options"), "DENY");
    // Position 0 means the policy begins with this directive; others may follow it.
    EXPECT_EQ(headers->get_header_value("Content-Security-Policy").find("default-src 'none'"), 0u);
}

// The documents name the address the client reached the sandbox by; GET on a
// SOAP endpoint is for them only.
TEST_F(SandboxFaults, WsdlNamesTheAddressTheClientUsed)
{
    const auto server = test::StartSandbox(test::SandboxTestOptions());
    const std::string port = std::to_string(server->Port());
    struct Case {
        std::string path;
        std::string host;
        std::string address; // "" for a refusal
    };
    const Case cases[] = {
        {std::string(sandbox::MWAccessPath) + "?wsdl", "localhost:" + port,
         "http://localhost:" + port + std::string(sandbox::MWAccessPath)},
        {std::string(sandbox::KosarixPath) + "?WSDL", "127.0.0.1:" + port, server->KosarixUrl()},
        {std::string(sandbox::KosarixPath) + "?wsdl", "127.0.0.1:" + port + "\"", ""}, // 403
        {std::string(sandbox::KosarixPath) + "?xsd", "127.0.0.1:" + port, ""},         // 405
    };
    for (const auto &c : cases) {
        int status = 0;
        const std::string document = Get(*server, c.path, &status, {{"Host", c.host}});
        if (c.address.empty()) {
            EXPECT_NE(status, 200) << c.path << " " << c.host;
            continue;
        }
        EXPECT_EQ(status, 200) << c.path;
        EXPECT_NE(document.find("<soap:address location=\"" + c.address + "\"/>"),
                  std::string::npos)
            << document;
        EXPECT_NE(document.find("<soap:binding style=\"rpc\""), std::string::npos);
    }
}

} // namespace
} // namespace zkt
