// The window's history: every send kept, the "Előzmények" panel, "Betöltés",
// "Mentés forgatókönyvként…"; and the profile chooser with the window's
// remembered state.
#include "history/HistoryStore.h"
#include "tests/LoopbackServer.h"
#include "tests/SandboxSupport.h"
#include "tests/WindowTest.h"
#include "ui/HistoryPanel.h"

#include <QComboBox>
#include <QDockWidget>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

namespace zkt::ui::windowtest {
namespace {

using namespace std::chrono_literals;

// Fixture for tests that act through the window's widgets and then compare two views of the
// history: the rows the panel shows and the entries stored in the file.
class HistoryWindow : public Window {
  protected:
    void SetUp() override
    {
        Window::SetUp();
        // Set before a test calls Open, so that the window and Entries use the same file. A test
        // that wants another path must replace it before Open as well.
        FHistoryPath = (FFolder / "state" / "history.sqlite").string();
    }

    // click() runs the button's handler directly, and the send is over when it returns, so tests
    // can read outputs and history on the next line. Events are still processed during the call,
    // which the cancelling test depends on.
    void Send() { Find<QPushButton>("btnSend")->click(); }
    void SetInput(TTransactionKind kind, const char *name, const std::string &value)
    {
        FWindow->Tab(kind).Input->SetValue(name, value);
    }
    // The panel's rows, one text a row: its columns but the time and duration.
    std::vector<std::string> PanelRows() const
    {
        std::vector<std::string> rows;
        const QAbstractItemModel *list = Find<QTreeView>("lstHistory")->model();
        for (int i = 0; i < list->rowCount(); ++i) {
            const auto cell = [&](int column) { return list->index(i, column).data().toString(); };
            // An entry without a result leaves the last cell empty, so its text ends in " | ".
            rows.push_back(Text(cell(1) + " | " + cell(2) + " | " + cell(3) + " | " + cell(4)));
        }
        return rows;
    }
    std::vector<history::HistoryEntry> Entries() const
    {
        // Opens its own store on the file for each call, so it sees what was really written and
        // not what the window holds in memory. The newest entry comes first.
        return history::HistoryStore(FHistoryPath).List();
    }
    void SelectRow(int row, bool alsoKeep = false)
    {
        auto *list = Find<QTreeView>("lstHistory");
        // Without alsoKeep the new row replaces the selection; with it the row joins those already
        // selected. The Rows flag extends the selection over every column, although the index
        // names only column 0.
        list->selectionModel()->setCurrentIndex(
            list->model()->index(row, 0),
            (alsoKeep ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect) |
                QItemSelectionModel::Rows);
    }
};

TEST_F(HistoryWindow, SendsOnTwoTabsFillThePanelAndComeBackAsInputsAndAsAScenario)
{
    // The ini text comes from the running sandbox, so both roads lead to it. It has to outlive the
    // sends.
    const auto sandbox = test::StartSandbox(test::SandboxTestOptions());
    Open(WriteFile("ZAMKosarixTool.ini", sandbox->IniText()));
    EXPECT_FALSE(Find<QDockWidget>("dckHistory")->isVisible()); // off by default

    SelectDirect(true);
    SelectTab("tabTrIdGen");
    Send();
    const std::string id = FWindow->Tab(tkTransactionIdGeneration).Output->Value("tranz.azon");
    // The payment below is sent with this identifier, so the test stops here if generation gave
    // none of the expected length.
    ASSERT_EQ(id.size(), 18u);
    SelectDirect(false);
    SelectTab("tabKxf2");
    SetInput(tkTwoPartyPayment, "tranz.azon", id);
    SetInput(tkTwoPartyPayment, "kartyaLejarat", "1230");
    Send();
    // The streamed text is evaluated only when the assertion fails, that is, when there is a first
    // message to show.
    ASSERT_TRUE(FMessages.empty()) << FMessages[0].text;

    Find<QPushButton>("btnHistory")->click();
    EXPECT_TRUE(Find<QDockWidget>("dckHistory")->isVisible());
    EXPECT_EQ(PanelRows(), (std::vector<std::string>{
                               "Kétszereplos fizetés | közvetett | sikeres | SIKER",
                               "Tranz azon gen | közvetlen | sikeres | SIKER",
                           }));
    // Index 0 is the payment, the later send, and index 1 the identifier generation.
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].source, "window");
    EXPECT_EQ(entries[0].tranzAzon, id);
    EXPECT_EQ(entries[0].httpStatus, 200);
    EXPECT_EQ(entries[1].url, sandbox->Url() + "/mwaccesspublic/services/MWAccess");

    // The filter by tab.
    auto *tabFilter = Find<QComboBox>("cmbHistoryTab");
    tabFilter->setCurrentIndex(tabFilter->findText("Tranz azon gen"));
    EXPECT_EQ(PanelRows().size(), 1u);
    // The first choice takes the filter off again. Both rows must be back, as row 1 is selected
    // further down.
    tabFilter->setCurrentIndex(0);

    // The request as it went, its card number masked.
    SelectRow(0);
    // The first six and last four digits stay and the six between them become asterisks, so the 16
    // digits keep their length.
    const std::string request = Text(Find<QPlainTextEdit>("edtHistoryRequest")->toPlainText());
    EXPECT_NE(request.find("411111******1111"), std::string::npos) << request;
    EXPECT_EQ(request.find("4111111111111111"), std::string::npos);

    // "Betöltés": the inputs come back, the masked card number does not.
    SelectTab("tabTrIdGen");
    // These inputs are changed and another tab is brought forward, so the load has to restore the
    // tab as well as the identifier.
    SetInput(tkTwoPartyPayment, "tranz.azon", "other");
    SetInput(tkTwoPartyPayment, "kartyaszam", "5555555555554444");
    Find<QPushButton>("btnHistoryLoad")->click();
    EXPECT_EQ(FWindow->Current(), &FWindow->Tab(tkTwoPartyPayment));
    EXPECT_EQ(Grid(tkTwoPartyPayment)->Value("tranz.azon"), id);
    EXPECT_EQ(Grid(tkTwoPartyPayment)->Value("kartyaLejarat"), "1230");
    // The entry holds only a masked number, which would be useless as input, so the number typed
    // before the load must survive.
    EXPECT_EQ(Grid(tkTwoPartyPayment)->Value("kartyaszam"), "5555555555554444");

    // Both entries as a scenario, the identifier captured by the first.
    SelectRow(1, true);
    // Has to be set before the click, since the save takes it as the chosen file and the test then
    // reads that file.
    FFileChosen = (FFolder / "explored.yaml").string();
    Find<QPushButton>("btnHistorySaveScenario")->click();
    const std::string yaml = test::ReadFile(FFileChosen);
    // The generated identifier turns into a captured variable, and the payment refers to it as
    // ${id} instead of repeating the value. The card number becomes ${card}, as history has only
    // its masked form.
    EXPECT_NE(yaml.find("    kind: id-gen\n    road: direct\n    capture: { id: tranz.azon }\n"),
              std::string::npos)
        << yaml;
    EXPECT_NE(yaml.find("      \"tranz.azon\": \"${id}\"\n"), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("      \"kartyaszam\": \"${card}\"\n"), std::string::npos) << yaml;
    EXPECT_EQ(Text(FWindow->StatusText(0)), "Mentve: " + FFileChosen);
}

TEST_F(HistoryWindow, FailedAndCancelledCallsAreKeptToo)
{
    test::LoopbackServer server;
    // The 60 s hold the answer back, so the direct call is still waiting when the timer cancels
    // it.
    server.SetAnswer({200, "text/xml", PingAnswer, 60s});
    Open(WriteIni(Unreachable, server.Url(""), "", ShopContext, BankContext));
    SelectDirect(true);
    SelectTab("tabTrIdGen");
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        // Both conditions are needed: the call must be running and the server must have received
        // the request, so that what gets cancelled is a request already sent. The timer stops
        // first so that the button is clicked once.
        if (FWindow->CallUnderWay() && server.LastRequest().count > 0) {
            cancel.stop();
            Find<QPushButton>("btnCancelCall")->click();
        }
    });
    // Started before Send, which does not return until the call has ended. The timer fires from
    // the events processed while the call waits.
    cancel.start(10);
    Send();
    SelectDirect(false);
    Send();

    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].outcome, "failure");
    EXPECT_EQ(entries[0].road, "indirect");
    // No HTTP answer arrived from the unreachable address, and 0 stands for that in the status.
    EXPECT_EQ(entries[0].httpStatus, 0);
    EXPECT_EQ(entries[1].outcome, "cancelled");
    // The single entry is fetched by its id to read its failure text and request; the request is
    // kept although no answer came.
    const auto cancelled = history::HistoryStore(FHistoryPath).Get(entries[1].id);
    EXPECT_TRUE(cancelled->failure.starts_with("A hívás megszakítva.")) << cancelled->failure;
    EXPECT_NE(cancelled->request.find("startWorkflowSynch"), std::string::npos);

    Find<QPushButton>("btnHistory")->click();
    EXPECT_EQ(PanelRows(), (std::vector<std::string>{
                               "Tranz azon gen | közvetett | sikertelen | ",
                               "Tranz azon gen | közvetlen | megszakítva | ",
                           }));
    auto *outcomeFilter = Find<QComboBox>("cmbHistoryOutcome");
    outcomeFilter->setCurrentIndex(outcomeFilter->findText("megszakítva"));
    EXPECT_EQ(PanelRows().size(), 1u);
}

TEST_F(HistoryWindow, AHistoryThatCannotBeWrittenIsSaidInTheStatusBar)
{
    // "blocker" is an ordinary file, so a path that goes through it as if it were a folder cannot
    // be created. This replaces the path from SetUp before the window opens.
    FHistoryPath = WriteFile("blocker", "") + "/history.sqlite";
    // Both addresses are unreachable, yet the send succeeds because demo mode takes its answers
    // from a folder.
    Open(WriteIni(Unreachable, Unreachable),
         {"-demoMode", std::string("-demoDir=") + ZKT_DEMO_ANSWERS});
    SelectDirect(true);
    SelectTab("tabTrIdGen");
    Send();
    // The history failure must not interrupt the user with a message; the status bar alone reports
    // it.
    ASSERT_TRUE(FMessages.empty()) << FMessages[0].text;
    EXPECT_TRUE(Text(FWindow->StatusText(0)).starts_with("Az előzmények nem írhatók: "))
        << Text(FWindow->StatusText(0));
    // The send itself went on: the demo answer is shown.
    EXPECT_FALSE(FWindow->Tab(tkTransactionIdGeneration).Output->Value("tranz.azon").empty());
}

TEST_F(HistoryWindow, TheProfileChooserSwitchesAddressesAndIsRememberedWithTheWindow)
{
    const std::string ini = WriteIni();
    // Without profiles nothing changes.
    Open(ini);
    EXPECT_FALSE(Find<QComboBox>("cmbProfile")->isVisible());
    // The first window is destroyed before the profile folder and the settings file are set, so
    // they take effect with the next Open.
    FWindow.reset();

    FProfilesFolder = (FFolder / "profiles").string();
    std::filesystem::create_directories(FProfilesFolder);
    WriteFile("profiles/bank-test.ini", ConfigFileText({"http://test-shop", "/shop",
                                                        "http://test-bank", "/mw", "http://pay"}));
    FSettingsPath = (FFolder / "window.ini").string();
    Open(ini);
    auto *chooser = Find<QComboBox>("cmbProfile");
    EXPECT_TRUE(chooser->isVisible());
    // The ini file the window was opened with is itself the first choice, and the one profile in
    // the folder follows it.
    ASSERT_EQ(chooser->count(), 2);
    EXPECT_EQ(Text(chooser->itemText(0)), "ZAMKosarixTool.ini");
    EXPECT_EQ(Text(Find<QLineEdit>("edtMWAccessUrl")->text()),
              std::string("http://bank:8480") + BankContext);

    chooser->setCurrentIndex(1);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // emits it to stand for the user's pick.
    emit chooser->activated(1);
    EXPECT_EQ(Text(Find<QLineEdit>("edtMWAccessUrl")->text()), "http://test-bank/mw");
    EXPECT_EQ(Text(Find<QLineEdit>("edtShopClientUrl")->text()), "http://test-shop/shop");
    EXPECT_EQ(Text(Find<QLineEdit>("edtCustomerWebPage")->text()), "http://pay");
    EXPECT_EQ(Text(FWindow->StatusText(0)),
              "Profil: bank-test (" + (FFolder / "profiles" / "bank-test.ini").string() + ")");
    Find<QPushButton>("btnHistory")->click();
    // The extra 31 pixels make the width differ from the one the window opened with, so a later
    // match can only come from the remembered size.
    FWindow->resize(FWindow->width() + 31, FWindow->height());
    const QSize left = FWindow->size();
    // close() delivers a close event, as when the user shuts the window; destroying the object
    // alone would not.
    FWindow->close();
    FWindow.reset();

    // The next start takes the profile, the size and the panel as they were left.
    Open(ini);
    // Open gets the same ini as before, so the profile name can only come from the settings file
    // the previous window left.
    EXPECT_EQ(Text(Find<QComboBox>("cmbProfile")->currentText()), "bank-test");
    EXPECT_EQ(Text(Find<QLineEdit>("edtMWAccessUrl")->text()), "http://test-bank/mw");
    EXPECT_EQ(FWindow->size(), left);
    EXPECT_TRUE(Find<QDockWidget>("dckHistory")->isVisible());
}

} // namespace
} // namespace zkt::ui::windowtest
