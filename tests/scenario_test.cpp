// zkt run: scenario files read and checked, then run by the real zkt against
// a sandbox started by the test.
#include "scenario/Expectations.h"
#include "scenario/Scenario.h"
#include "scenario/ScenarioRunner.h"
#include "tests/Programs.h"
#include "tests/SandboxSupport.h"
#include "tests/TestCertificateDatabase.h"
#include "tests/TestFiles.h"
#include "xml/XmlParse.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>

namespace {

using zkt::scenario::ParseScenario;
using zkt::scenario::ScenarioError;
using zkt::test::ProgramRun;

// Turns the outcome of a parse into a string, so a table row can compare it with one EXPECT_EQ.
// YAML that is accepted yields "(no error)", which matches none of the messages and so shows up as
// a failure. Only ScenarioError is caught; another exception type escapes and fails the whole
// test. The file name is fixed, so each place starts with "s.yaml:".
std::string LoadError(const std::string &yaml, const zkt::scenario::Variables &overrides = {})
{
    try {
        ParseScenario(yaml, "s.yaml", overrides);
    } catch (const ScenarioError &error) {
        return error.what();
    }
    return "(no error)";
}

// The messages are compared whole, wording and lists of choices included, so adding a key, kind or
// row to the parser means changing the rows here. Places are line:column, both counted from 1: in
// the first row "mesages" follows four blanks and the ten characters of "expect: { ", hence 3:15.
TEST(ScenarioFile, MistakesNameTheirPlaceAndTheChoices)
{
    struct Case {
        const char *yaml;
        const char *message;
    };
    // Each row is parsed by itself and holds one mistake. A valid neighbour may stand beside it:
    // TRANZ.AZON is accepted in spite of its case and takes columns 12 to 21, so the message
    // points at "azon" in column 29. A mistake in a key is placed at the key, one in a value at
    // the value.
    const Case cases[] = {
        {"steps:\n  - kind: id-gen\n    expect: { mesages: [SIKER] }\n",
         "s.yaml:3:15: Unknown key \"mesages\"; the keys are: messages, no_messages, fields, "
         "records, record, failure, max_ms, xpath."},
        {"name: x\nstep:\n  - kind: id-gen\n",
         "s.yaml:2:1: Unknown key \"step\"; the keys are: name, road, vars, tags, steps."},
        {"steps:\n  - kind: payment\n",
         "s.yaml:2:11: Unknown kind \"payment\"; the kinds are: 0-5 or three-party, two-party, "
         "id-gen, query, closing, crediting."},
        {"steps:\n  - name: no kind\n",
         "s.yaml:2:5: The step has no \"kind\"; the kinds are: 0-5 or three-party, two-party, "
         "id-gen, query, closing, crediting."},
        {"road: sideways\nsteps:\n  - kind: id-gen\n",
         "s.yaml:1:7: Unknown road \"sideways\"; the roads are: direct, indirect."},
        // Input rows for set, answer rows for fields and capture, in any case.
        {"steps:\n  - kind: query\n    set: { TRANZ.AZON: \"1\", azon: \"1\" }\n",
         "s.yaml:3:29: No row \"azon\"; the rows are: posId, tranz.azon, idoszakEleje, "
         "idoszakVege, maxRekordszam."},
        {"steps:\n  - kind: id-gen\n    expect: { fields: { statuszKod: x } }\n",
         "s.yaml:3:25: No row \"statuszKod\"; the rows are: posId, tranz.azon, teljesites."},
        {"steps:\n  - kind: crediting\n    capture: { id: azon }\n",
         "s.yaml:3:20: No answer row \"azon\"; the rows are: tranz.azon, authorizaciosKod, "
         "valasz.kod."},
        // A variable comes from vars, --var or an earlier capture, never a later one.
        {"steps:\n  - kind: closing\n    set: { tranz.azon: \"${id}\" }\n    capture: { id: "
         "tranz.azon }\n",
         "s.yaml:3:24: No variable \"id\" here; a variable comes from vars, --var or an earlier "
         "step's capture."},
        {"vars: { a: \"${b\" }\nsteps:\n  - kind: id-gen\n",
         "s.yaml:1:12: \"${\" without its \"}\" in \"${b\"."},
        {"vars: { 1a: \"x\" }\nsteps:\n  - kind: id-gen\n",
         "s.yaml:1:9: \"1a\" is no variable name: a letter or \"_\", then letters, digits, "
         "\"_\", \".\" or \"-\"."},
        {"steps:\n  - kind: id-gen\n    expect: { records: \">=1\" }\n",
         "s.yaml:3:15: \"records\" is for a query step: only a query answer has records to "
         "count."},
        {"steps:\n  - kind: query\n    expect: { records: \"about 3\" }\n",
         "s.yaml:3:24: \"records\" is a count, optionally after =, >=, <=, > or <: \"about 3\" "
         "is none."},
        {"steps:\n  - kind: query\n    expect: { record: 0 }\n",
         "s.yaml:3:23: \"record\" counts from 1: \"0\" is none."},
        {"steps:\n  - kind: two-party\n    pay: { card: \"4111111111111111\" }\n",
         "s.yaml:3:5: \"pay\" is for a three-party step: only its start waits for the payment "
         "page."},
        {"steps:\n  - kind: three-party\n    pay: { pin: \"1234\" }\n",
         "s.yaml:3:12: Unknown key \"pin\"; the keys are: card, expiry, cvc, name, country, "
         "county, settlement, street, zipcode, narration, email, cancel."},
        {"steps:\n  - kind: id-gen\n    expect: { failure: x, messages: [SIKER] }\n",
         "s.yaml:3:15: A step that must fail has no answer: \"failure\" goes without messages, "
         "no_messages, fields, records and xpath."},
        {"steps:\n  - kind: id-gen\n    set: { posId: a, posId: b }\n",
         "s.yaml:3:22: \"posId\" is given twice."},
        // The values zkt send takes: a drop-down list's, and what XML can carry.
        {"steps:\n  - kind: closing\n    set: { jovahagyo: igen }\n",
         "s.yaml:3:23: The value \"igen\" of the row \"jovahagyo\" is not one of its choices: "
         "\"true\", \"false\"."},
        {"steps:\n  - kind: id-gen\n    set: { posId: \"a\\x02\" }\n",
         "s.yaml:3:19: The value of the row \"posId\" holds the control character U+0002, which "
         "XML cannot carry."},
        {"steps: []\n", "s.yaml:1:8: \"steps\" is a list of one step or more."},
        {"name: only a name\n", "s.yaml:1:1: The scenario has no \"steps\"."},
        {"", "s.yaml:1:1: A scenario is a mapping with the keys name, road, vars, tags, steps."},
    };
    // The YAML is added to the failure message because all rows fail on the same source line and
    // could not be told apart otherwise.
    for (const auto &c : cases)
        EXPECT_EQ(LoadError(c.yaml), c.message) << c.yaml;

    // Malformed YAML and a pattern that is none: the place is ours, the words
    // the library's.
    EXPECT_EQ(LoadError("steps:\n  - kind: id-gen\n    expect: { messages: [SIKER\n")
                  .rfind("s.yaml:4:", 0),
              0u);
    // rfind with position 0 can match only at the very start, so the result 0 means "begins with".
    // Only the beginning is compared, as the text after "(" is the regex library's own. The
    // pattern between the slashes is "[", a bracket never closed; column 32 is the place of the
    // value, not of the key posId in column 25.
    EXPECT_EQ(LoadError("steps:\n  - kind: id-gen\n    expect: { fields: { posId: \"/[/\" } }\n")
                  .rfind("s.yaml:3:32: Not a regular expression: /[/ (", 0),
              0u);
}

TEST(ScenarioFile, EveryMistakeOfAFileIsSaidInOneGo)
{
    // Mistakes in two steps and in a key of the scenario, each with its
    // place; a variable in error is no mistake where it is used, and a
    // misspelt kind key is said once, not again as a missing kind.
    const std::string yaml = "nme: x\n"
                             "vars: { 1a: \"1\" }\n"
                             "steps:\n"
                             "  - kind: id-gen\n"
                             "    set: { posId: \"${1a}\", azon: x }\n"
                             "  - knd: id-gen\n"
                             "  - kind: query\n"
                             "    expect: { records: many, xpath: { \"//[\": x }, max_ms: 0 }\n"
                             "    retry: { times: 0 }\n";
    // All mistakes come back in one exception, one to a line of its text. That is why the text is
    // split into lines below instead of being compared whole.
    const std::string error = LoadError(yaml);
    std::vector<std::string> lines;
    std::istringstream stream(error);
    // Cuts each line down to its place. "s.yaml:" is 7 characters long, so the search from 7 finds
    // the colon after the line number and the next search the one after the column: "s.yaml:5:28:
    // No row" has them at 8 and 11, and substr(0, 11) leaves "s.yaml:5:28".
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line.substr(0, line.find(':', line.find(':', 7) + 1)));
    const std::vector<std::string> places = {"s.yaml:1:1",  "s.yaml:2:9",  "s.yaml:5:28",
                                             "s.yaml:6:5",  "s.yaml:8:24", "s.yaml:8:39",
                                             "s.yaml:8:59", "s.yaml:9:21"};
    EXPECT_EQ(lines, places) << error;
    // The places alone do not show which mistake was found there, so two of the messages are
    // checked by their words too.
    EXPECT_NE(error.find("s.yaml:8:39: Not an XPath 1.0 expression: //[ ("), std::string::npos)
        << error;
    EXPECT_NE(error.find("s.yaml:9:21: \"times\" is a whole number from 1 to 100: \"0\" is none."),
              std::string::npos)
        << error;
}

TEST(ScenarioFile, VariablesRoadsAndDefaults)
{
    const auto scenario = ParseScenario(R"(
road: indirect
vars: { amount: "1234", label: "pay ${amount} by ${pos}" }
steps:
  - kind: 2
    capture: { id: tranz.azon }
  - name: pay
    kind: three-party
    road: direct
    set: { tranz.azon: "${id}", osszeg: "${amount}" }
    pay: { cancel: "true" }
)",
                                        "scenarios/pay.yaml", {{"amount", "99"}, {"pos", "#1"}});
    // The folder and the extension are dropped: "scenarios/pay.yaml" gives "pay".
    EXPECT_EQ(scenario.name, "pay"); // from the file without a name
    EXPECT_EQ(scenario.road, zkt::scenario::Road::Indirect);
    // The command line's value wins, also inside later vars.
    EXPECT_EQ(scenario.variables.at("amount"), "99");
    // The label is "pay ${amount} by ${pos}" in the file; with amount overridden from 1234 to 99
    // and pos given as #1 it becomes "pay 99 by #1".
    EXPECT_EQ(scenario.variables.at("label"), "pay 99 by #1");
    ASSERT_EQ(scenario.steps.size(), 2u);
    // A step without a name takes the word of its kind, even where the kind was given as the
    // number 2.
    EXPECT_EQ(scenario.steps[0].name, "id-gen");
    EXPECT_EQ(scenario.steps[0].kind, zkt::tkTransactionIdGeneration);
    // A step that names no road keeps it unset instead of copying the scenario's Indirect, so a
    // reader of the step can tell "not given" from a road chosen for the step.
    EXPECT_FALSE(scenario.steps[0].road);
    EXPECT_EQ(scenario.steps[1].road, zkt::scenario::Road::Direct);
    EXPECT_EQ(scenario.steps[1].line, 7);
    ASSERT_TRUE(scenario.steps[1].pay);
    EXPECT_TRUE(scenario.steps[1].pay->cancel);
    // The scenario gives only "cancel"; the card is filled in by default.
    EXPECT_EQ(scenario.steps[1].pay->card, "4111111111111111");
}

// Works on outcomes built by hand, without a sandbox, so each expectation is checked against
// exactly known messages, rows and record counts.
TEST(ScenarioExpectations, EachUnmetOneLineWithExpectedAndActual)
{
    zkt::SendOutcome answer;
    answer.kind = zkt::tkTransactionQuery;
    answer.messages = {"SIKER"};
    // osszeg is present but empty, so an unmet expectation on it must report the actual value as
    // "".
    answer.rows = zkt::NameValueList({"tranz.azon=42", "statuszKod=LEZARASRAVAR", "osszeg="});
    answer.recordCount = 2;
    // Copied so that only the messages differ. Its single string holds two codes separated by a
    // comma, and an expectation of the second one alone must still be met.
    zkt::SendOutcome merchantAnswer = answer;
    merchantAnswer.messages = {"ROSSZOSSZEG, ROSSZKARTYASZAM"}; // valaszKod holds several
    zkt::SendOutcome failed;
    // An outcome with failure set stands for a call that got no answer, so expectations about
    // messages cannot be judged on it and give one line with the failure instead.
    failed.failure = "Couldn't connect to server - URL:http://127.0.0.1:1/";

    // outcome is a reference, so the rows share the three outcomes above, which must outlive the
    // table. An empty unmet list means that all expectations of the row are met.
    struct Case {
        const char *expect;
        const zkt::SendOutcome &outcome;
        std::vector<std::string> unmet;
    };
    // A plain value must equal the whole text, while one between slashes is a pattern searched for
    // in it: "/connect/" is met by the failure text and "Couldn't" is not. Variables are filled in
    // before comparing, so "${id}1" with id 42 becomes 421 and misses the actual 42. Where several
    // expectations are unmet, the lines must come in the listed order.
    const Case cases[] = {
        {"{ messages: [SIKER], no_messages: [MARLEZART], records: \">=2\", record: 2 }",
         answer,
         {}},
        {"{ messages: [SIKER, MARLEZART] }",
         answer,
         {"messages: expected MARLEZART among the codes, actual SIKER"}},
        {"{ no_messages: [SIKER] }", answer, {"no_messages: expected no SIKER, actual SIKER"}},
        {"{ messages: [ROSSZKARTYASZAM], no_messages: [SIKER] }", merchantAnswer, {}},
        {"{ records: \"<2\", record: 3 }",
         answer,
         {"records: expected <2, actual 2", "record: expected record 3, actual an answer of 2 "
                                            "records"}},
        {"{ fields: { tranz.azon: \"${id}\", STATUSZKOD: \"/^LEZ/\" } }", answer, {}},
        {"{ fields: { tranz.azon: \"${id}1\", statuszKod: \"/^SIKER$/\", osszeg: \"1\" } }",
         answer,
         {"tranz.azon: expected \"421\", actual \"42\"",
          "statuszKod: expected /^SIKER$/, actual \"LEZARASRAVAR\"",
          "osszeg: expected \"1\", actual \"\""}},
        {"{ messages: [SIKER] }",
         failed,
         {"the call failed: Couldn't connect to server - URL:http://127.0.0.1:1/"}},
        {"{ failure: \"/connect/\" }", failed, {}},
        {"{ failure: \"Couldn't\" }",
         failed,
         {"failure: expected \"Couldn't\", actual \"Couldn't connect to server - "
          "URL:http://127.0.0.1:1/\""}},
        {"{ failure: \"/.*/\" }",
         answer,
         {"failure: expected a failure /.*/, actual an answer "
          "with SIKER"}},
    };
    for (const auto &c : cases) {
        // The step is a query for every row because records and record are accepted for that kind
        // only. id is defined up front, as the parser refuses a variable that nothing has set yet.
        const auto scenario = ParseScenario(
            std::string("vars: { id: \"42\" }\nsteps:\n  - kind: query\n    expect: ") + c.expect,
            "s.yaml");
        EXPECT_EQ(zkt::scenario::UnmetExpectations(scenario.steps[0].expect,
                                                   zkt::tkTransactionQuery, c.outcome,
                                                   scenario.variables),
                  c.unmet)
            << c.expect;
    }

    // max_ms against the step's time, whether it answered or failed.
    const auto timed =
        ParseScenario("steps:\n  - kind: query\n    expect: { max_ms: 200 }\n", "s.yaml");
    // Pointers are listed because an initializer list of the outcomes themselves would copy them.
    for (const zkt::SendOutcome *outcome : {&answer, &failed}) {
        // The last argument is the step's time in seconds, while max_ms is in milliseconds: 0.25 s
        // is 250 ms, over the limit of 200.
        const auto unmet = zkt::scenario::UnmetExpectations(
            timed.steps[0].expect, zkt::tkTransactionQuery, *outcome, {}, 0.25);
        // ASSERT, since front() on an empty vector is undefined. Only the first line is compared,
        // as the failed outcome may add a line about the call itself.
        ASSERT_FALSE(unmet.empty());
        EXPECT_EQ(unmet.front(), "max_ms: expected at most 200 ms, actual 250 ms");
    }
    // 0.2 s is exactly 200 ms: the limit itself still meets the expectation.
    EXPECT_TRUE(zkt::scenario::UnmetExpectations(timed.steps[0].expect, zkt::tkTransactionQuery,
                                                 answer, {}, 0.2)
                    .empty());
}

// The value of an attribute of the root or of its first child of that name.
std::string Attribute(const xmlNode *node, const char *name)
{
    // xmlGetProp returns an allocated copy, which the owning pointer frees on return. It gives
    // null for a missing attribute and for a null node, so both read as "", and a check against a
    // non-empty value fails cleanly instead of crashing.
    zkt::XmlCharPtr value(xmlGetProp(node, zkt::ToXml(name)));
    return value ? zkt::FromXml(value.get()) : "";
}

// Looks at direct children only and skips text nodes, such as the line breaks between elements. A
// null node gives null, so calls can be nested. The result still belongs to the document and is
// valid only as long as that lives.
const xmlNode *Child(const xmlNode *node, const char *name)
{
    for (const xmlNode *child = node ? node->children : nullptr; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE && xmlStrEqual(child->name, zkt::ToXml(name)))
            return child;
    return nullptr;
}

// What goes into CI logs and artefacts holds the test cards masked only, and
// every CVC field stars.
void ExpectCardDataMasked(const std::string &text, const std::string &what)
{
    for (const char *number : {"4111111111111111", "4000000000000002", "4000000000009995"})
        EXPECT_EQ(text.find(number), std::string::npos) << what << ": " << number;
    // Only letter case changes and the length stays the same, so a position found in the
    // lower-case copy is also the right one in the original text, which the failure message
    // quotes. The lambda takes unsigned char because tolower on a negative char is undefined, and
    // the texts hold UTF-8.
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const std::string name : {"cvc2cvv2", "iscvccvv"}) {
        // Goes on one character after each hit, so every occurrence of the name is looked at, not
        // just the first.
        for (auto at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
            if (at > 0 && lower[at - 1] == '/')
                continue; // a closing tag
            // The search starts behind the name because "cvc2cvv2" has digits of its own. It skips
            // what stands between name and value, such as ">" or quotes and a colon, so one check
            // serves XML, JSON and HTML: in "cvc2cvv2>***" the first hit is a star, in
            // "cvc2cvv2>123" the digit 1, which fails.
            const auto value = lower.find_first_of("0123456789*", at + name.size());
            ASSERT_NE(value, std::string::npos) << what;
            EXPECT_EQ(lower[value], '*') << what << ": " << text.substr(at, 80);
        }
    }
}

// Gives each test a temporary folder, a sandbox and a way to run the program against it. The order
// is SetUp, Start, then Run, because Start writes the INI file that Run passes on.
class ScenarioRun : public zkt::test::TempFolderTest {
  protected:
    // The base class goes first, as the paths are built from its folder. The last argument 1
    // replaces values already in the environment, so neither a certificate database nor a history
    // of the machine running the tests is used. Both must be set before a program is started,
    // since it gets its environment at that moment.
    void SetUp() override
    {
        TempFolderTest::SetUp();
        setenv("ZKT_CERT_DB", (FFolder / "no-database").c_str(), 1);
        setenv("ZKT_HISTORY", (FFolder / "history.sqlite").c_str(), 1);
    }

    // May be called again within a test: the new server is up before the assignment destroys the
    // old one, and the INI file is written anew under the same name, so later runs reach the new
    // server.
    void Start(zkt::sandbox::SandboxOptions options = zkt::test::SandboxTestOptions())
    {
        FServer = zkt::test::StartSandbox(std::move(options));
        FIni = WriteFile("ZAMKosarixTool.ini", FServer->IniText());
    }

    // zkt run in a folder of its own, where the direct road leaves its log.
    ProgramRun Run(std::vector<std::string> arguments)
    {
        // The program and "run" go to the front and --ini to the end, so callers pass just their
        // files and options. With FIni empty the option is left out.
        arguments.insert(arguments.begin(), {ZKT_EXECUTABLE, "run"});
        if (!FIni.empty())
            arguments.insert(arguments.end(), {"--ini", FIni});
        // The counter gives run1, run2 and so on, so a log or report left by an earlier run cannot
        // satisfy a check on a later one. Relative report names land here, and FRunFolder is the
        // folder of the latest run only: read its files before calling Run again.
        FRunFolder = FFolder / ("run" + std::to_string(++FRuns));
        std::filesystem::create_directories(FRunFolder);
        return zkt::test::RunProgram(arguments, FRunFolder);
    }

    static std::vector<std::string> BundledScenarios()
    {
        std::vector<std::string> files;
        for (const auto &entry : std::filesystem::directory_iterator(ZKT_SCENARIOS))
            if (entry.path().extension() == ".yaml")
                files.push_back(entry.path().string());
        // directory_iterator gives no fixed order. Sorting makes the run repeatable and lets a
        // test say which scenario comes first.
        std::sort(files.begin(), files.end());
        return files;
    }

    std::unique_ptr<zkt::sandbox::SandboxServer> FServer;
    // Empty until Start; tests may also assign an INI file of their own before Run.
    std::string FIni;
    std::filesystem::path FRunFolder;
    int FRuns = 0;
};

// The runner's lines as they are flushed, for a test that waits for one.
class WatchedLines : public std::stringbuf {
  public:
    // The condition is checked before waiting, so a text flushed before the call is not missed.
    // Returns false when it has not appeared after 10 seconds, which keeps a test from hanging.
    bool WaitFor(const std::string &text)
    {
        std::unique_lock lock(FMutex);
        return FFlushed.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return FText.find(text) != std::string::npos; });
    }
    // Copies under the lock, as the runner's thread may be flushing at the same moment.
    std::string Text()
    {
        std::lock_guard lock(FMutex);
        return FText;
    }

  protected:
    // Called when the stream is flushed. str() is everything written so far, so FText grows and a
    // text that came in several flushes is still found whole. Readers get this copy and never
    // touch the stream buffer, which belongs to the writing thread. A result other than 0 would
    // tell the stream that the flush failed.
    int sync() override
    {
        std::lock_guard lock(FMutex);
        FText = str();
        FFlushed.notify_all();
        return 0;
    }

  private:
    std::mutex FMutex;
    std::condition_variable FFlushed;
    std::string FText;
};

// Calls the runner directly instead of starting the program, because the test has to act as the
// buyer while the step is still waiting.
TEST_F(ScenarioRun, AStartWithoutPayWaitsForTheBuyerAndSaysWhereThePageIs)
{
    Start();
    const auto scenario = ParseScenario("name: Waits\nsteps:\n  - kind: three-party\n"
                                        "    set: { tranz.azon: w1 }\n"
                                        "    expect: { messages: [SIKER] }\n",
                                        "waits.yaml");
    zkt::scenario::RunSettings settings;
    settings.mwAccessUrl = FServer->MWAccessUrl();
    settings.paymentPageUrl = FServer->PaymentPageUrl();
    settings.sign = false;
    settings.logPath = (FFolder / "ZAMKosarixTool.log").string();
    // The waiting line below says "for 0 s", so it has to be written within the first moments; 50
    // ms sees to that and keeps the test short.
    settings.progressInterval = std::chrono::milliseconds(50);
    WatchedLines watched;
    std::ostream lines(&watched);

    // The "#" of the shop's id appears as %23, since a bare "#" in a URL would start the fragment
    // and cut off the rest of the query.
    const std::string waiting = "… Waits › 1 three-party: waiting for 0 s, for the payment page " +
                                FServer->PaymentPageUrl() + "?posId=%2302299991&azonosito=w1\n";
    // Needs a thread of its own, since RunAll does not return before the payment. Without
    // launch::async the call could be deferred until buyer.get(), which comes after RunAll, and
    // nobody would pay. If the line never comes the result is 0, so the check for 200 fails.
    auto buyer = std::async(std::launch::async, [&] {
        return watched.WaitFor(waiting)
                   ? zkt::test::PayOnPaymentPage(*FServer, "#02299991", "w1").status
                   : 0;
    });
    const auto results = zkt::scenario::ScenarioRunner(settings, lines).RunAll({scenario});
    EXPECT_EQ(buyer.get(), 200) << watched.Text();
    EXPECT_TRUE(results.at(0).Passed()) << watched.Text();
}

TEST_F(ScenarioRun, BundledScenariosPassOnBothRoadsInlineAndMultiReference)
{
    const auto files = BundledScenarios();
    // Guards against a wrong or empty folder, with which the loops below would prove little.
    ASSERT_GE(files.size(), 5u);
    for (const bool multiref : {false, true}) {
        // Multi-reference answers are a setting of the sandbox, so each form needs a server of its
        // own; the roads are options of the program and share one.
        auto options = zkt::test::SandboxTestOptions();
        options.multiref = multiref;
        Start(options);
        for (const std::string road : {"direct", "indirect"}) {
            SCOPED_TRACE(road + (multiref ? " multiref" : " inline"));
            auto arguments = files;
            arguments.insert(arguments.end(), {"--road", road, "--json", "--junit", "run.xml",
                                               "--html", "run.html"});
            const auto run = Run(arguments);
            ASSERT_EQ(run.exitCode, 0) << run.err;

            // The lines go to stderr beside --json; stdout holds the object alone.
            EXPECT_NE(run.err.find("✓ Three-party payment on the payment page › 2 paid on the "
                                   "payment page"),
                      std::string::npos)
                << run.err;
            // parse throws on anything before or after the object, so this also proves that no
            // progress line got into stdout.
            const auto json = nlohmann::json::parse(run.out);
            EXPECT_TRUE(json["passed"].get<bool>());
            EXPECT_EQ(json["totals"]["failed"], 0);
            EXPECT_EQ(json["scenarios"].size(), files.size());
            EXPECT_EQ(json["scenarios"][0]["steps"][0]["road"], road);

            const auto junit = zkt::ParseXml(zkt::test::ReadFile(FRunFolder / "run.xml"));
            const xmlNode *root = xmlDocGetRootElement(junit.get());
            EXPECT_EQ(Attribute(root, "failures"), "0");
            // dump() writes the number as text, the form in which the XML attribute holds it.
            EXPECT_EQ(Attribute(root, "tests"), json["totals"]["steps"].dump());
            EXPECT_EQ(Attribute(Child(root, "testsuite"), "tests"),
                      std::to_string(json["scenarios"][0]["steps"].size()));
            const std::string html = zkt::test::ReadFile(FRunFolder / "run.html");
            const std::string junitText = zkt::test::ReadFile(FRunFolder / "run.xml");
            // The texts are long, so the table holds pointers to them; the names only label
            // failures.
            const std::pair<const char *, const std::string *> reports[] = {
                {"json", &run.out}, {"junit", &junitText}, {"html", &html}};
            for (const auto &[report, text] : reports) {
                ExpectCardDataMasked(*text, report);
                // A report without any card would pass the masking check as well, so the masked
                // form has to be present: the first six and last four digits, with six stars
                // between them.
                EXPECT_NE(text->find("411111******1111"), std::string::npos) << report;
            }
            ExpectCardDataMasked(run.err, "lines");
            // The direct road writes the transaction log as zkt send does.
            EXPECT_EQ(std::filesystem::exists(FRunFolder / "ZAMKosarixTool.log"), road == "direct");
        }
    }
}

// One run with a single wrong expectation is followed through the lines, the JUnit file and the
// HTML page. The markup and the "&" in the scenario's name show whether each of them escapes for
// its own format.
TEST_F(ScenarioRun, AWrongExpectationFailsWithExpectedAndActualInEveryReport)
{
    Start();
    const auto wrong = WriteFile("wrong.yaml", R"(name: Wrong <b>expectation</b> & co
steps:
  - kind: id-gen
    capture: { id: tranz.azon }
  - name: two-stage
    kind: two-party
    set: { tranz.azon: "${id}", ketlepcsos: "true", kartyaLejarat: "1230" }
    expect: { fields: { kartyakibocsatoOrszag: DE, authorizaciosKod: "/^[0-9]{6}$/" } }
  - kind: query
    set: { tranz.azon: "${id}" }
)");
    const auto later = WriteFile("later.yaml", "name: Later\nsteps:\n  - kind: id-gen\n");

    // --fail-fast stops everything after the first failure: the id-gen step passes, two-stage
    // fails, and both the query step after it and the whole of "Later" are skipped, which makes 4
    // steps with 1 passed, 1 failed and 2 skipped.
    const auto run = Run({wrong, later, "--fail-fast", "--junit", "run.xml", "--html", "run.html"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // Every test card's country is HU.
    EXPECT_NE(run.out.find("✗ Wrong <b>expectation</b> & co › 2 two-stage  "), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\n    kartyakibocsatoOrszag: expected \"DE\", actual \"HU\"\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("- Wrong <b>expectation</b> & co › 3 query  skipped\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("- Later › 1 id-gen  skipped\n"), std::string::npos);
    EXPECT_NE(run.out.find("2 scenarios, 4 steps: 1 passed, 1 failed, 2 skipped"),
              std::string::npos);

    const auto junit = zkt::ParseXml(zkt::test::ReadFile(FRunFolder / "run.xml"));
    const xmlNode *root = xmlDocGetRootElement(junit.get());
    EXPECT_EQ(Attribute(root, "tests"), "4");
    EXPECT_EQ(Attribute(root, "failures"), "1");
    EXPECT_EQ(Attribute(root, "skipped"), "2");
    const xmlNode *suite = Child(root, "testsuite");
    EXPECT_EQ(Attribute(suite, "name"), "Wrong <b>expectation</b> & co");
    // The failed step is the second test case. next may be a text node holding only white space,
    // so the loop goes on to the next element.
    const xmlNode *failedCase = Child(suite, "testcase")->next;
    while (failedCase && failedCase->type != XML_ELEMENT_NODE)
        failedCase = failedCase->next;
    // ASSERT, because the checks below are about this very element.
    ASSERT_NE(failedCase, nullptr);
    EXPECT_EQ(Attribute(failedCase, "name"), "2 two-stage");
    EXPECT_EQ(Attribute(Child(failedCase, "failure"), "message"),
              "kartyakibocsatoOrszag: expected \"DE\", actual \"HU\"");
    // xmlNodeGetContent allocates the string it returns, hence the owning pointer.
    const zkt::XmlCharPtr exchange(xmlNodeGetContent(Child(failedCase, "system-out")));
    const std::string exchangeText = zkt::FromXml(exchange.get());
    EXPECT_NE(exchangeText.find("--- SOAP request ---\n<?xml"), std::string::npos);
    EXPECT_NE(exchangeText.find("--- SOAP response ---\n<?xml"), std::string::npos);

    const std::string html = zkt::test::ReadFile(FRunFolder / "run.html");
    EXPECT_NE(html.find("Wrong &lt;b&gt;expectation&lt;/b&gt; &amp; co"), std::string::npos);
    // Together with the check above: the name must be there escaped and must not appear raw
    // anywhere in the page.
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_NE(html.find("kartyakibocsatoOrszag: expected &quot;DE&quot;, actual &quot;HU&quot;"),
              std::string::npos);
    // The unmet row stands out, and each document says the encoding it came in.
    EXPECT_NE(html.find("<tr class=\"unmet\"><th>kartyakibocsatoOrszag</th>"), std::string::npos);
    // Its pattern of six digits is met by the same step, so only the row that failed may be
    // marked.
    EXPECT_EQ(html.find("<tr class=\"unmet\"><th>authorizaciosKod</th>"), std::string::npos);
    EXPECT_NE(html.find("Start document<span class=\"encoding\">ISO-8859-2</span>"),
              std::string::npos);
    EXPECT_NE(html.find("SOAP response<span class=\"encoding\">UTF-8</span>"), std::string::npos);
    EXPECT_EQ(html.find("src="), std::string::npos); // nothing from outside the file
    EXPECT_EQ(html.find("href="), std::string::npos);
}

TEST_F(ScenarioRun, AFileErrorStopsTheRunBeforeAnythingIsSent)
{
    Start();
    // The good file comes first, so a program that ran each file as soon as it was read would
    // already have sent a step before reaching the bad one.
    const auto good = WriteFile("good.yaml", "steps:\n  - kind: id-gen\n");
    const auto bad =
        WriteFile("bad.yaml", "steps:\n  - kind: id-gen\n    expect: { messages: [SIKER\n");
    const auto run = Run({good, bad});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("zkt: " + bad + ":4:", 0), 0u) << run.err;

    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const std::string absent = (FFolder / "absent.yaml").string();
    // Each of these is refused with exit code 2 and one exact line on stderr. The relative paths
    // are taken from the run's own folder, where "missing" does not exist.
    const Case usageCases[] = {
        {{good, "--var", "amount"}, "zkt: --var needs NAME=VALUE, got \"amount\".\n"},
        {{good, "--junit", "missing/run.xml"},
         "zkt: --junit missing/run.xml: there is no folder \"missing\".\n"},
        // A folder as the report: refused before the first step, not after the last.
        {{good, "--html", "run.html", "--junit", FFolder.string()},
         "zkt: --junit " + FFolder.string() + ": is a folder; give the report's file name.\n"},
        {{absent},
         "zkt: Cannot read scenario file \"" + absent + "\": No such file or directory\n"},
    };
    for (const auto &c : usageCases) {
        const auto usage = Run(c.arguments);
        EXPECT_EQ(usage.exitCode, 2);
        EXPECT_EQ(usage.err, c.error);
        EXPECT_EQ(usage.out, "");
        // A step sent on the direct road would have left its log here, so its absence shows that
        // nothing was sent.
        EXPECT_FALSE(std::filesystem::exists(FRunFolder / "ZAMKosarixTool.log"));
    }

    // Two mistakes of one file, and one of another, said in one go.
    const auto twice = WriteFile("twice.yaml", "steps:\n  - kind: payment\n  - kind: id-gen\n"
                                               "    expect: { mesages: [SIKER] }\n");
    // The file with two mistakes does not stop the reading: the errors of the next file are still
    // collected, and the good file does not cause anything to be run.
    const auto both = Run({twice, bad, good});
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_EQ(both.out, "");
    EXPECT_NE(both.err.find("zkt: " + twice + ":2:11: Unknown kind \"payment\""), std::string::npos)
        << both.err;
    EXPECT_NE(both.err.find("zkt: " + twice + ":4:15: Unknown key \"mesages\""), std::string::npos)
        << both.err;
    EXPECT_NE(both.err.find("zkt: " + bad + ":4:"), std::string::npos) << both.err;

    // An address the steps need and the INI file lacks.
    FIni = WriteFile("bank-only.ini", "[ZAMServer]\nServerAddress=" + FServer->Url() + "\n");
    // The INI file now names the bank's server only, which is not enough for the indirect road.
    // That is found out before a step is run, so the exit code is 2 and not the 1 of a failed
    // step.
    const auto indirect = Run({good, "--road", "indirect"});
    EXPECT_EQ(indirect.exitCode, 2);
    EXPECT_EQ(indirect.err, "zkt: \"" + FIni +
                                "\" gives no address of the merchant server: ServerAddress and "
                                "ServerContext of [KosarixServer] are empty or missing.\n");
}

TEST_F(ScenarioRun, TagsDataRowsXPathAndRetries)
{
    Start();
    // The variable pos is not set in the file; it has to come from a data row or from --var.
    // Without either the file would be refused.
    const auto smoke = WriteFile("smoke.yaml", R"(name: Smoke
tags: [smoke, fast]
steps:
  - kind: id-gen
    set: { posId: "${pos}" }
    expect:
      max_ms: 600000
      fields: { posId: "${pos}" }
      xpath:
        /answer/messagelist/message: SIKER
        count(//record): "1"
        //record/id: "/^[0-9]+$/"
)");
    // The sandbox answers SIKER, so the expectation is unmet at each try. The tags may be a single
    // word, as here, or a list.
    const auto slow = WriteFile("slow.yaml", R"(name: Slow
tags: slow
steps:
  - kind: id-gen
    expect: { xpath: { /answer/messagelist/message: ELUTASITVA } }
    retry: { times: 2, delay_ms: 10 }
)");
    // The first line names the variable and each later line gives one value, quoted or not, so the
    // file holds two data rows.
    const auto data = WriteFile("pos.csv", "pos\n#02299991\n\"#02299992\"\n");

    // Only the tagged one, once for each data row: a test case each.
    const auto tagged = Run({smoke, slow, "--tag", "smoke", "--data", data, "--junit", "run.xml"});
    EXPECT_EQ(tagged.exitCode, 0) << tagged.err << tagged.out;
    EXPECT_NE(tagged.out.find("✓ Smoke [data row 1] › 1 id-gen"), std::string::npos) << tagged.out;
    EXPECT_NE(tagged.out.find("✓ Smoke [data row 2] › 1 id-gen"), std::string::npos);
    EXPECT_EQ(tagged.out.find("Slow"), std::string::npos);
    const auto junit = zkt::ParseXml(zkt::test::ReadFile(FRunFolder / "run.xml"));
    EXPECT_EQ(Attribute(xmlDocGetRootElement(junit.get()), "tests"), "2");

    // An unmet XPath says its expression, expected and actual; the retries
    // are tried and counted.
    const auto retried =
        Run({smoke, slow, "--tag", "slow", "--var", "pos=#1", "--html", "run.html"});
    EXPECT_EQ(retried.exitCode, 1);
    EXPECT_NE(retried.out.find("✗ Slow › 1 id-gen"), std::string::npos) << retried.out;
    // "times" counts the retries after the first try: 1 + 2 makes 3.
    EXPECT_NE(retried.out.find("(3 tries)"), std::string::npos) << retried.out;
    EXPECT_NE(retried.out.find("    /answer/messagelist/message: expected \"ELUTASITVA\", "
                               "actual \"SIKER\"\n"),
              std::string::npos)
        << retried.out;
    EXPECT_EQ(retried.out.find("Smoke"), std::string::npos);

    // A tag that no scenario carries is an error, not an empty run that passes.
    const auto none = Run({smoke, "--tag", "nightly", "--var", "pos=#1"});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_EQ(none.err, "zkt: No scenario carries the tag nightly.\n");
}

TEST_F(ScenarioRun, RoadsPerStepFailuresThePaymentPageAndVariables)
{
    // The merchant server's address leads nowhere; the middleware is there.
    Start();
    // Only the first occurrence of the address is replaced. If it were not found, replace would
    // throw out_of_range and end the test instead of letting it run with an unchanged file.
    std::string ini = FServer->IniText();
    ini.replace(ini.find(FServer->Url()), FServer->Url().size(), "http://127.0.0.1:1");
    FIni = WriteFile("ZAMKosarixTool.ini", ini);
    // The second and last steps expect their failure and therefore pass. The approval comes from a
    // variable, so it is refused when the step runs; written directly in the file the same value
    // would be a mistake found on reading. In the pattern YAML turns each "\\" into "\", leaving
    // 127\.0\.0\.1:1.
    const auto file = WriteFile("steps.yaml", R"(name: Runner
road: direct
vars: { amount: "100", approval: "igen" }
steps:
  - kind: id-gen
    capture: { id: tranz.azon }
  - name: the merchant server is not there
    kind: id-gen
    road: indirect
    expect: { failure: "/127\\.0\\.0\\.1:1/" }
  - name: a wrong card on the page, then cancelled
    kind: three-party
    set: { tranz.azon: "${id}", osszeg: "${amount}" }
    pay: { card: "1234" }
    expect: { messages: [VEVOMEGSZAKITOTTA] }
  - kind: query
    set: { tranz.azon: "${id}" }
    expect: { records: "1", fields: { osszeg: "${amount}", statuszKod: MEGSZAKITOTT } }
  - name: a value the row's list does not offer, from a variable
    kind: closing
    set: { tranz.azon: "${id}", jovahagyo: "${approval}" }
    expect: { failure: "/\"igen\" of the row \"jovahagyo\" is not one of its choices/" }
)");
    const auto run = Run({file, "--var", "amount=777", "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    const auto &steps = json["scenarios"][0]["steps"];
    EXPECT_EQ(steps[1]["road"], "indirect");
    EXPECT_NE(steps[1]["failure"].get<std::string>().find("127.0.0.1:1"), std::string::npos);
    // The third step gives only a wrong card, without cancel. The page refuses it, the payment
    // ends as cancelled by the buyer, and the reason is kept in the note.
    EXPECT_NE(steps[2]["paymentPage"]["note"].get<std::string>().find(
                  "The payment page refused the entry (HTTP 422): Hibás kártyaszám"),
              std::string::npos)
        << steps[2]["paymentPage"];
    // 777 from the command line has replaced the 100 of the file and reached the server, which
    // returns it in the query's answer.
    EXPECT_EQ(steps[3]["rows"]["osszeg"], "777");
}

TEST_F(ScenarioRun, ALostLogEntryIsSaidAndTheRunEndsWithThree)
{
    Start();
    const auto file = WriteFile("one.yaml", "steps:\n  - kind: id-gen\n");
    // /dev/full is a Linux device that can be opened but refuses each write with "No space left on
    // device", so the log fails while everything else works.
    const auto run = Run({file, "--no-signature", "--log", "/dev/full"});
    // The step itself passed, as the next check shows, so the lost log entry has an exit code
    // apart from the 1 of a failed step and the 2 of a usage or file error.
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_NE(run.out.find("1 passed, 0 failed"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "zkt: The log entry of one › 1 id-gen could not be written: Cannot write "
                       "file \"/dev/full\". No space left on device\n");
}

// The same scenario runs twice against one sandbox; only the key used for signing differs.
TEST_F(ScenarioRun, TheDirectRoadSignsAsZktSendDoes)
{
    zkt::test::TestCertificateDatabase shop(FFolder / "shop");
    shop.AddWithKey("shop", 1024, "/CN=Webbolt Teszt", "digitalSignature");
    zkt::test::TestCertificateDatabase stranger(FFolder / "stranger");
    stranger.AddWithKey("stranger", 1024, "/CN=Idegen", "digitalSignature");
    auto options = zkt::test::SandboxTestOptions();
    // Only the shop's certificate is trusted. Its file must be there before Start, so the
    // databases are set up first.
    options.trustCertificates = {(FFolder / "shop" / "shop.crt").string()};
    Start(options);
    const auto file = WriteFile("signed.yaml", "name: Signed\nsteps:\n  - kind: id-gen\n"
                                               "    expect: { messages: [SIKER] }\n");

    shop.Use();
    const auto trusted = Run({file});
    EXPECT_EQ(trusted.exitCode, 0) << trusted.out << trusted.err;
    // Replaces the choice of shop for the runs that follow, so it must come after the first run.
    stranger.Use();
    const auto untrusted = Run({file});
    // A signature that is not accepted comes back as an answer with a code of its own, not as a
    // failed call, so it shows up as an unmet messages expectation.
    EXPECT_EQ(untrusted.exitCode, 1);
    EXPECT_NE(untrusted.out.find("messages: expected SIKER among the codes, actual ALAIRASHIBA"),
              std::string::npos)
        << untrusted.out;
}

} // namespace
