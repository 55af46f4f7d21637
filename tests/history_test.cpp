// The history of exchanges: one SQLite file, card data masked as the log
// masks it, readable by its owner alone, the newest entries kept, and a
// history that cannot be written never failing a send.
#include "core/Text.h"
#include "history/HistoryRecorder.h"
#include "history/ScenarioExport.h"
#include "scenario/Scenario.h"
#include "services/uMWAccess.h"
#include "tests/TestFiles.h"
#include "transaction/AnswerRows.h"
#include "transaction/CardDataMasking.h"
#include "transaction/StartDocument.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace zkt;
using namespace zkt::history;

class History : public test::TempFolderTest {
  protected:
    // The "state" folder is not made by the fixture, so a store opened here has to create it.
    std::string HistoryFile() const { return (FFolder / "state" / "history.sqlite").string(); }
};

// Fills in what the tests have in common; inputs, codes, request and answer rows keep their
// initial values until a test sets them.
HistoryEntry Entry(const std::string &kind, const std::string &outcome)
{
    HistoryEntry entry;
    entry.time = std::chrono::system_clock::now();
    entry.source = SourceSend;
    entry.kind = kind;
    entry.road = "direct";
    entry.outcome = outcome;
    return entry;
}

TEST_F(History, ATwoPartyExchangeIsKeptMaskedInAPrivateFile)
{
    // Starts from the default rows and replaces the card data with values of its own, which can
    // then be searched for in the file.
    NameValueList inputs = DefaultInputRows(tkTwoPartyPayment);
    SetRow(inputs, "kartyaszam", "5555555555554444");
    SetRow(inputs, "cvc2cvv2", "987");
    const TInputXml start = BuildStartDocument(tkTwoPartyPayment, inputs);
    HistoryEntry entry = Entry("two-party", OutcomeSuccess);
    entry.inputs = inputs;
    // The start document travels escaped inside the SOAP argument.
    entry.request = StartWorkflowSynchRequest(start.TemplateName(), start.Utf8Text());
    // The card number stands here in plain XML while the request has it escaped, so both forms
    // must be masked.
    entry.response = "<kartyaszam>5555555555554444</kartyaszam>";
    // Proves that the number is in the request before it is stored. Without this the searches
    // below could succeed simply because it was never there.
    ASSERT_NE(entry.request.find("&lt;isCardNumber&gt;5555555555554444"), std::string::npos);

    HistoryStore store(HistoryFile());
    // The entry is handed over unmasked; hiding the card data is the store's work, not the
    // caller's.
    const auto id = store.Add(entry);

    struct stat status {};
    ASSERT_EQ(::stat(HistoryFile().c_str(), &status), 0);
    // The mask leaves only the permission bits of the mode, which also holds the file type.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // Searches the raw bytes and does not ask the store, so card data left in any column would be
    // found.
    const std::string bytes = test::ReadFile(HistoryFile());
    // The security code is looked for as an input row, escaped and in plain XML, because the bare
    // digits 987 could turn up by chance.
    for (const char *secret :
         {"5555555555554444", "cvc2cvv2=987", "&gt;987&lt;", ">987<", "4111111111111111"})
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;

    const auto back = store.Get(id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->inputs.Value("kartyaszam"), "555555******4444");
    EXPECT_EQ(back->inputs.Value("cvc2cvv2"), "***");
    EXPECT_NE(back->request.find("&lt;isCardNumber&gt;555555******4444"), std::string::npos);
    EXPECT_NE(back->request.find("&lt;isCVCCVV&gt;***&lt;"), std::string::npos);
    // Nothing else changes.
    EXPECT_EQ(back->inputs.Value("kartyaLejarat"), inputs.Value("kartyaLejarat"));
    // Each hidden character becomes one star: a 16-digit number keeps 6 digits, shows 6 stars and
    // keeps 4 more, and a 3-digit code becomes three stars. The length therefore stays the same.
    EXPECT_EQ(back->request.size(), entry.request.size());
}

TEST_F(History, TheNewestEntriesAreKeptAndListedNewestFirst)
{
    // Keeps three entries. Of the five added below, the first two are dropped and ids[2] to ids[4]
    // remain.
    HistoryStore store(HistoryFile(), 3);
    const char *kinds[] = {"id-gen", "query", "id-gen", "closing", "id-gen"};
    const char *outcomes[] = {OutcomeSuccess, OutcomeFailure, OutcomeCancelled, OutcomeSuccess,
                              OutcomeFailure};
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 5; ++i) {
        HistoryEntry entry = Entry(kinds[i], outcomes[i]);
        entry.codes = {"SIKER", "CODE" + std::to_string(i)};
        ids.push_back(store.Add(entry));
    }
    EXPECT_EQ(store.Count(), 3u);
    EXPECT_FALSE(store.Get(ids[1]));

    const auto all = store.List();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, ids[4]);
    EXPECT_EQ(all[2].id, ids[2]);
    EXPECT_EQ(all[0].codes, (std::vector<std::string>{"SIKER", "CODE4"}));

    struct Case {
        HistoryFilter filter;
        std::vector<std::int64_t> expected;
    };
    // Limit 0 means no limit, as the second case returns two entries. Asking for successful id-gen
    // entries finds none: the first one added was such an entry but has been dropped, and the two
    // that remain were cancelled and failed.
    const Case cases[] = {
        {{1, "", "", ""}, {ids[4]}},
        {{0, "id-gen", "", ""}, {ids[4], ids[2]}},
        {{0, "", OutcomeCancelled, ""}, {ids[2]}},
        {{0, "id-gen", OutcomeSuccess, ""}, {}},
        {{0, "", "", SourceRun}, {}},
    };
    for (const auto &c : cases) {
        std::vector<std::int64_t> listed;
        for (const auto &entry : store.List(c.filter))
            listed.push_back(entry.id);
        EXPECT_EQ(listed, c.expected) << c.filter.kind << " " << c.filter.outcome;
    }
}

TEST_F(History, AHistoryThatCannotBeWrittenIsSaidOnceAndFailsNothing)
{
    // A file where the history's folder should be.
    const std::string blocker = WriteFile("blocker", "");
    std::vector<std::string> said;
    // The path runs through an ordinary file, so neither the folder nor the history can be
    // created. The callback collects what the recorder says.
    HistoryRecorder recorder(blocker + "/history.sqlite", DefaultKeep,
                             [&said](const std::string &text) { said.push_back(text); });
    EXPECT_FALSE(recorder.Record(Entry("id-gen", OutcomeSuccess)));
    EXPECT_FALSE(recorder.Record(Entry("id-gen", OutcomeSuccess)));
    // Both records failed, but only the first failure is reported, so a long run does not repeat
    // the same complaint.
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].starts_with("The history cannot be written: ")) << said[0];
    EXPECT_NE(said[0].find(blocker), std::string::npos) << said[0];

    // A recorder made without a path keeps nothing and reports it through its return value.
    HistoryRecorder off;
    EXPECT_FALSE(off.Record(Entry("id-gen", OutcomeSuccess)));
}

TEST(HistoryPlace, FromTheEnvironment)
{
    struct Case {
        const char *zktHistory, *xdgStateHome, *home, *expected;
    };
    // ZKT_HISTORY wins, then XDG_STATE_HOME, then .local/state below the home folder. A state
    // folder that is not an absolute path is passed over, and nullptr stands for an unset
    // variable.
    const Case cases[] = {
        {"/tmp/h.sqlite", "/state", "/home/u", "/tmp/h.sqlite"},
        {nullptr, "/state", "/home/u", "/state/zam-kosarix-tool/history.sqlite"},
        {"", "relative", "/home/u", "/home/u/.local/state/zam-kosarix-tool/history.sqlite"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DefaultHistoryPath(c.zktHistory, c.xdgStateHome, c.home), c.expected);
}

TEST_F(History, TheKeepLimitComesFromTheIni)
{
    const std::string missing = (FFolder / "missing.ini").string();
    // A missing file is skipped and the next one in the list supplies the 25; when no file gives a
    // usable number, DefaultKeep applies.
    EXPECT_EQ(KeepFromIni({missing, WriteFile("a.ini", "[History]\nKeep=25\n")}), 25u);
    EXPECT_EQ(KeepFromIni({WriteFile("b.ini", "[history]\nkeep=none\n")}), DefaultKeep);
    EXPECT_EQ(KeepFromIni({missing}), DefaultKeep);
}

// The exchanges of a payment's life as the history holds them, masked.
std::vector<HistoryEntry> PaymentLife()
{
    const std::string id = "202612180001234567";
    std::vector<HistoryEntry> entries;
    HistoryEntry generated = Entry("id-gen", OutcomeSuccess);
    // No store is involved, so the ids are set by hand.
    generated.id = 7;
    generated.inputs = DefaultInputRows(tkTransactionIdGeneration);
    // The identifier appears as an answer here and as an input in the later entries; this link is
    // what the export turns into a capture.
    generated.answerRows.Add("tranz.azon", id);
    generated.codes = {"SIKER"};
    entries.push_back(generated);

    HistoryEntry paid = Entry("two-party", OutcomeSuccess);
    paid.id = 8;
    paid.road = "indirect";
    // Masked just as a store would return them, so the export cannot get the real card data from
    // the entry.
    paid.inputs = MaskedCardRows(DefaultInputRows(tkTwoPartyPayment));
    SetRow(paid.inputs, "tranz.azon", id);
    SetRow(paid.inputs, "kartyaLejarat", "1230");
    SetRow(paid.inputs, "ketlepcsos", "true");
    paid.answerRows.Add("tranz.azon", id);
    paid.codes = {"SIKER"};
    entries.push_back(paid);

    HistoryEntry closed = Entry("closing", OutcomeFailure);
    closed.id = 9;
    closed.inputs = DefaultInputRows(tkPaymentClosing);
    SetRow(closed.inputs, "tranz.azon", id);
    entries.push_back(closed);
    return entries;
}

TEST(HistoryScenario, CapturesTheGivenIdentifierAndStandsInForCardData)
{
    // The quotes in the name check that the export escapes it; the YAML is parsed back, so its
    // layout may change freely.
    const std::string yaml = ScenarioYaml(PaymentLife(), "Payment \"life\"");
    const scenario::Scenario read = scenario::ParseScenario(yaml, "exported.yaml");
    EXPECT_EQ(read.name, "Payment \"life\"");
    EXPECT_EQ(read.variables.at("card"), ExportTestCard);
    EXPECT_EQ(read.variables.at("cvc"), ExportTestCvc);
    ASSERT_EQ(read.steps.size(), 3u);

    EXPECT_EQ(read.steps[0].kind, tkTransactionIdGeneration);
    EXPECT_EQ(read.steps[0].captures,
              (std::vector<std::pair<std::string, std::string>>{{"id", "tranz.azon"}}));
    EXPECT_EQ(read.steps[0].expect.messages, std::vector<std::string>{"SIKER"});

    const auto &paid = read.steps[1];
    EXPECT_EQ(paid.road, scenario::Road::Indirect);
    // Only the rows that PaymentLife changed or masked become settings; the other defaults are
    // left out. The identifier and the card data are replaced by variables.
    const std::vector<std::pair<std::string, std::string>> settings = {{"tranz.azon", "${id}"},
                                                                       {"kartyaszam", "${card}"},
                                                                       {"cvc2cvv2", "${cvc}"},
                                                                       {"kartyaLejarat", "1230"},
                                                                       {"ketlepcsos", "true"}};
    EXPECT_EQ(paid.settings, settings) << yaml;
    // The answer repeats an identifier that the first step has already captured, so it is not
    // captured again.
    EXPECT_TRUE(paid.captures.empty());

    // A failed call is expected to fail again.
    EXPECT_TRUE(read.steps[2].expect.failure);
    EXPECT_EQ(read.steps[2].settings,
              (std::vector<std::pair<std::string, std::string>>{{"tranz.azon", "${id}"}}));
}

} // namespace
