// Sending from the window: "Elküld" on every tab by both roads and from the
// demo answers, the answer display with its paging, the stored answers, the
// started-transaction lists and the log, against zkt-sandbox and against a
// loopback server with canned answers.

#include "core/Base64.h"
#include "core/CodePage.h"
#include "signature/uDigitalSignature.h"
#include "tests/LoopbackServer.h"
#include "tests/SandboxSupport.h"
#include "tests/TestCertificateDatabase.h"
#include "tests/WindowTest.h"
#include "ui/Captions.h"
#include "ui/NameValueGrid.h"
#include "xml/XmlNodes.h"
#include "xml/uXmlTools.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace zkt::ui {
namespace {

using namespace windowtest;
using test::LoopbackServer;
using test::TestCertificateDatabase;

constexpr const char *MerchantPath = "/zamkosarix/services/ZAMKosarix";

std::string Envelope(const std::string &body)
{
    return "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
           "<r:answer xmlns:r=\"urn:x\">" +
           body + "</r:answer></e:Body></e:Envelope>";
}

// A startWorkflowSynch answer carrying a workflow answer document.
LoopbackServer::Answer WorkflowAnswer(const std::string &instanceId, const std::string &document)
{
    return {200, "text/xml; charset=utf-8",
            Envelope("<return><instanceId>" + instanceId + "</instanceId><result>" +
                     Base64Encode(document) + "</result></return>")};
}

std::string AnswerDocument(const std::string &message, const std::string &records)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><workflowanswer><messagelist>"
           "<message>" +
           message + "</message></messagelist><resultset>" + records +
           "</resultset></workflowanswer>";
}

LoopbackServer::Answer Fault(const std::string &text)
{
    return {500, "text/xml; charset=utf-8",
            "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><e:Fault>"
            "<faultcode>e:Server</faultcode><faultstring>" +
                text + "</faultstring></e:Fault></e:Body></e:Envelope>"};
}

// A merchant-server payment list of the given records (inner XML of each item).
LoopbackServer::Answer PaymentList(const std::vector<std::string> &items)
{
    std::string array;
    for (const std::string &item : items)
        array += "<item>" + item + "</item>";
    return {200, "text/xml; charset=utf-8",
            Envelope("<return><posId>#02299991</posId><valaszKod>SIKER</valaszKod>"
                     "<kosarixFizetesAdatok>" +
                     array + "</kosarixFizetesAdatok></return>")};
}

class Sending : public Window {
  protected:
    void TearDown() override
    {
        Window::TearDown();
        if (FSavedPath)
            setenv("PATH", FSavedPath->c_str(), 1);
    }

    void Send() { Find<QPushButton>("btnSend")->click(); }
    void SetInput(TTransactionKind kind, const char *name, const std::string &value)
    {
        FWindow->Tab(kind).Input->SetValue(name, value);
    }
    std::string Answer(TTransactionKind kind, const char *name) const
    {
        return FWindow->Tab(kind).Output->Value(name);
    }
    std::vector<std::string> MessagesOf(TTransactionKind kind) const
    {
        std::vector<std::string> codes;
        const QTreeWidget *list = FWindow->Tab(kind).Messages;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            codes.push_back(Text(list->topLevelItem(i)->text(0)));
        return codes;
    }
    // The transaction ids of a started-transaction list, top first; every
    // caption is checked on the way.
    std::vector<std::string> Started(const char *listName) const
    {
        std::vector<std::string> ids;
        const auto *list = Find<QTreeWidget>(listName);
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            EXPECT_TRUE(std::regex_match(Text(list->topLevelItem(i)->text(0)),
                                         std::regex(R"(\[\d\d:\d\d:\d\d\])")));
            ids.push_back(Text(list->topLevelItem(i)->text(1)));
        }
        return ids;
    }
    std::string Pane(const QString &name) const
    {
        return Text(Find<QPlainTextEdit>(name)->toPlainText());
    }
    std::string Log() const { return test::ReadFile(LogPath()); }
    // A text as a pane gives it back, its lines ended by LF alone.
    static std::string WithoutCr(std::string text)
    {
        std::erase(text, '\r');
        return text;
    }
    // A double click on an answer value and a key, as a user trying to change
    // it would give them: true when the grid took them.
    bool AnswerTakesKeys(TTransactionKind kind)
    {
        NameValueGrid *grid = FWindow->Tab(kind).Output;
        const NameValueList before = grid->Strings();
        const QPoint cell = grid->visualRect(grid->model()->index(0, 1)).center();
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell);
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : grid, Qt::Key_X);
        return grid->Strings() != before;
    }
    static std::size_t Count(const std::string &text, const std::string &part)
    {
        std::size_t count = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

    // The paging controls as the query tab shows them.
    struct Paging {
        std::string label;
        bool back, forward;
        int backTag, forwardTag;
        bool operator==(const Paging &) const = default;
    };
    Paging PagingState() const
    {
        const auto *back = Find<QPushButton>("btnTranDataOutputPrev");
        const auto *forward = Find<QPushButton>("btnTranDataOutputNext");
        return {Text(Find<QLabel>("lblTranDataOutputIndex")->text()), back->isEnabled(),
                forward->isEnabled(), back->property("Tag").toInt(),
                forward->property("Tag").toInt()};
    }
    void Page(bool forward)
    {
        Find<QPushButton>(forward ? "btnTranDataOutputNext" : "btnTranDataOutputPrev")->click();
    }

    // An xdg-open on PATH, so the window finds a browser; the recording hook
    // starts nothing.
    std::string UseStandInBrowser()
    {
        FSavedPath = getenv("PATH");
        const auto bin = FFolder / "bin";
        std::filesystem::create_directories(bin);
        WriteFile("bin/xdg-open", "#!/bin/sh\n");
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
        setenv("PATH", bin.c_str(), 1);
        return (bin / "xdg-open").string();
    }

    // Runs action once, inside the window's wait for a call, as soon as the
    // server holds the call's request. The timer is the test's own: that it
    // fires at all shows the window's thread is free during the call.
    std::unique_ptr<QTimer> DuringTheCall(std::function<void()> action)
    {
        auto timer = std::make_unique<QTimer>();
        const int before = FServer.LastRequest().count;
        QObject::connect(timer.get(), &QTimer::timeout, [this, before, action, raw = timer.get()] {
            if (FWindow->CallUnderWay() && FServer.LastRequest().count > before) {
                raw->stop();
                action();
            }
        });
        timer->start(10);
        return timer;
    }
    // The controls that show a call under way.
    struct CallControls {
        bool busyBar, cancelShown, cancelEnabled, inputTaken;
        bool operator==(const CallControls &) const = default;
    };
    CallControls CallControlsNow() const
    {
        const auto *bar = Find<QProgressBar>("prgMain");
        const auto *cancel = Find<QPushButton>("btnCancelCall");
        return {bar->isVisible() && bar->minimum() == 0 && bar->maximum() == 0, cancel->isVisible(),
                cancel->isEnabled(), Find<QPushButton>("btnSend")->isEnabled()};
    }

    std::optional<std::string> FSavedPath;
    // Outlives the window, whose transport may still hold a connection to it.
    LoopbackServer FServer;
};

// A payment's whole life by either road: every tab sends, and its answer
// shows where it belongs.
TEST_F(Sending, EveryTabSendsThroughTheSandboxByBothRoads)
{
    for (const bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct" : "indirect");
        auto options = test::SandboxTestOptions();
        options.autoPay = true;
        const auto sandbox = test::StartSandbox(options);
        FMessages.clear();
        std::filesystem::remove(LogPath());
        TfmMain &window = Open(WriteFile("ZAMKosarixTool.ini", sandbox->IniText()));
        Find<QCheckBox>("chkAutoLoadWebInput")->setChecked(false);
        SelectDirect(direct);

        SelectTab("tabTrIdGen");
        Send();
        const std::string threePartyId = Answer(tkTransactionIdGeneration, "tranz.azon");
        Send();
        const std::string twoPartyId = Answer(tkTransactionIdGeneration, "tranz.azon");
        EXPECT_TRUE(std::regex_match(threePartyId, std::regex("[0-9]{18}"))) << threePartyId;
        EXPECT_NE(threePartyId, twoPartyId);

        SelectTab("tabWf3");
        SetInput(tkThreePartyPayment, "tranz.azon", threePartyId);
        Send();
        SelectTab("tabKxf2");
        SetInput(tkTwoPartyPayment, "tranz.azon", twoPartyId);
        SetInput(tkTwoPartyPayment, "kartyaLejarat", "1230");
        SetInput(tkTwoPartyPayment, "ketlepcsos", "true");
        Send();
        SelectTab("tabKxfLezaras");
        SetInput(tkPaymentClosing, "tranz.azon", twoPartyId);
        Send();
        SelectTab("tabTrLek");
        Send();
        SelectTab("tabFizJovairas");
        SetInput(tkPaymentCrediting, "tranz.azon", twoPartyId);
        SetInput(tkPaymentCrediting, "osszeg", "100");
        Send();
        ASSERT_TRUE(FMessages.empty()) << FMessages[0].text;
        EXPECT_EQ(Text(window.StatusText(0)), "");

        for (TTransactionKind kind : AllTransactionKinds)
            EXPECT_EQ(MessagesOf(kind), std::vector<std::string>{"SIKER"}) << kind;
        EXPECT_EQ(Answer(tkThreePartyPayment, "tranz.azon"), threePartyId);
        EXPECT_EQ(Answer(tkTwoPartyPayment, "tranz.azon"), twoPartyId);
        EXPECT_EQ(Answer(tkPaymentClosing, "tranz.azon"), twoPartyId);
        EXPECT_EQ(Answer(tkTransactionQuery, "tranz.azon"), twoPartyId); // newest first
        EXPECT_EQ(PagingState(), (Paging{"1 / 2", false, true, -1, 1}));
        EXPECT_EQ(Started("lstInditottTranzakciok"),
                  (std::vector<std::string>{twoPartyId, threePartyId}));
        EXPECT_EQ(Started("lstJovairhatoTranz"),
                  (std::vector<std::string>{twoPartyId, threePartyId}));
        EXPECT_EQ(Started("lstInditottKetlepcsosTranzakciok"),
                  std::vector<std::string>{twoPartyId});

        // The raw exchange of the last send, on the road's own pages only.
        const char *request =
            direct ? "edtFizJovairasSoapXmlInput" : "edtFizJovairasKosarixServiceInput";
        const char *response =
            direct ? "edtFizJovairasSoapXmlOutput" : "edtFizJovairasKosarixServiceOutput";
        EXPECT_NE(Pane(request).find(direct ? "startWorkflowSynch>" : "fizetesJovairas>"),
                  std::string::npos);
        EXPECT_NE(Pane(response).find(direct ? "startWorkflowSynchReturn" : "SIKER"),
                  std::string::npos);
        EXPECT_EQ(Pane(direct ? "edtFizJovairasKosarixServiceInput" : "edtFizJovairasSoapXmlInput"),
                  "");
        if (direct) {
            EXPECT_NE(Pane("edtFizJovairasWfXmlOutput").find("<message>SIKER</message>"),
                      std::string::npos);
            EXPECT_EQ(Count(Log(), " inditva, banki trid: "), 7u);
        } else {
            EXPECT_FALSE(std::filesystem::exists(LogPath()));
        }
        FWindow.reset(); // its connections close before the sandbox stops
    }
}

TEST_F(Sending, DemoModeShowsTheCannedAnswersAndLogsThemWithoutTheNetwork)
{
    const std::string browser = UseStandInBrowser();
    TfmMain &window = Open(WriteIni(Unreachable, Unreachable, "http://bank/fizetes"),
                           {"-demoMode", std::string("-demoDir=") + ZKT_DEMO_ANSWERS});
    SelectDirect(true);
    const struct {
        const char *tab;
        TTransactionKind kind;
        const char *message;
        const char *soapPrefix;
    } cases[] = {
        {"tabTrIdGen", tkTransactionIdGeneration, "SIKER", "edtTrIdGen"},
        {"tabWf3", tkThreePartyPayment, "SIKER", "edtKxf3"},
        {"tabKxf2", tkTwoPartyPayment, "SIKER", "edtKxf2"},
        {"tabKxfLezaras", tkPaymentClosing, "SIKER", "edtKxfLezaras"},
        {"tabTrLek", tkTransactionQuery, "SIKER", "edtTrLek"},
        {"tabFizJovairas", tkPaymentCrediting, "SIKER", "edtFizJovairas"},
    };
    for (const auto &c : cases) {
        SelectTab(c.tab);
        const QString prefix = c.soapPrefix;
        Find<QPlainTextEdit>(prefix + "SoapXmlInput")->setPlainText("before");
        Find<QPlainTextEdit>(prefix + "SoapXmlOutput")->setPlainText("before");
        Send();
        EXPECT_EQ(MessagesOf(c.kind), std::vector<std::string>{c.message}) << c.tab;
        EXPECT_NE(Pane(prefix + "WfXmlOutput").find("<resultset>"), std::string::npos);
        // Nothing was sent, so the raw panes keep what they held.
        EXPECT_EQ(Pane(prefix + "SoapXmlInput"), "before") << c.tab;
        EXPECT_EQ(Pane(prefix + "SoapXmlOutput"), "before") << c.tab;
    }
    EXPECT_TRUE(FMessages.empty()) << FMessages[0].text;
    EXPECT_EQ(Answer(tkTransactionIdGeneration, "posId"), "#02299991");
    EXPECT_FALSE(AnswerTakesKeys(tkPaymentCrediting));
    EXPECT_EQ(PagingState(), (Paging{"1 / 3", false, true, -1, 1}));
    // The three-party extras happen in demo mode too.
    EXPECT_EQ(FClipboard, "http://bank/fizetes");
    EXPECT_EQ(FStarted, (std::vector<std::string>{browser, "http://bank/fizetes"}));
    // One success entry per send, with the demo answer's instance id.
    const std::string log = Log();
    EXPECT_EQ(Count(log, " inditva, banki trid: "), 6u);
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\] KOSARIXFIZETESLEZARAS inditva, banki )"
                                                  R"(trid: \d{17}\r\n)")));
    EXPECT_EQ(window.Answers().FWorkflowState->instanceId.size(), 17u);
}

// The demo query answer holds three records with different fields.
TEST_F(Sending, AQueryOfThreeRecordsPagesForwardAndBackOnTheStoredAnswer)
{
    TfmMain &window = Open(WriteIni(), {"-demoMode", std::string("-demoDir=") + ZKT_DEMO_ANSWERS});
    SelectDirect(true);
    SelectTab("tabTrLek");
    Send();
    const StoredAnswers sent = window.Answers();
    ASSERT_NE(sent.FQueryWorkflowState, nullptr);
    EXPECT_EQ(sent.FWorkflowState, sent.FQueryWorkflowState); // one object, held twice
    EXPECT_EQ(PagingState(), (Paging{"1 / 3", false, true, -1, 1}));
    EXPECT_EQ(Answer(tkTransactionQuery, "tranz.azon"), "1000000001");
    EXPECT_EQ(Answer(tkTransactionQuery, "nev"), "Árvíztűrő Tükörfúrógép");

    Page(true);
    EXPECT_EQ(PagingState(), (Paging{"2 / 3", true, true, 0, 2}));
    EXPECT_EQ(Answer(tkTransactionQuery, "tranz.azon"), "1000000002");
    // Record 2 has no name: the grid keeps record 1's; its extra field is appended.
    EXPECT_EQ(Answer(tkTransactionQuery, "nev"), "Árvíztűrő Tükörfúrógép");
    EXPECT_EQ(Answer(tkTransactionQuery, "ertesitoTel"), "+36301234567");
    Page(true);
    EXPECT_EQ(PagingState(), (Paging{"3 / 3", true, false, 1, 3}));
    EXPECT_EQ(Answer(tkTransactionQuery, "posValaszkod"), "051");
    EXPECT_FALSE(AnswerTakesKeys(tkTransactionQuery));
    Page(false);
    Page(false);
    EXPECT_EQ(PagingState(), (Paging{"1 / 3", false, true, -1, 1}));
    EXPECT_EQ(Answer(tkTransactionQuery, "tranz.azon"), "1000000001");
    EXPECT_EQ(MessagesOf(tkTransactionQuery), std::vector<std::string>{"SIKER"});
    EXPECT_TRUE(FMessages.empty());

    // Another kind's start replaces the shown answer only, and leaves the
    // query tab's paging alone.
    SelectTab("tabTrIdGen");
    Send();
    EXPECT_NE(window.Answers().FWorkflowState, sent.FQueryWorkflowState);
    EXPECT_EQ(window.Answers().FQueryWorkflowState, sent.FQueryWorkflowState);
    EXPECT_EQ(PagingState(), (Paging{"1 / 3", false, true, -1, 1}));
    // Paging shows the query answer again; back stays off now that the pending
    // start document is no longer a query's.
    SelectTab("tabTrLek");
    Page(true);
    EXPECT_EQ(window.Answers().FWorkflowState, sent.FQueryWorkflowState);
    EXPECT_EQ(PagingState(), (Paging{"2 / 3", false, true, 0, 2}));
    EXPECT_EQ(Answer(tkTransactionQuery, "tranz.azon"), "1000000002");
}

TEST_F(Sending, AMerchantQueryOfThreeRecordsPagesByItsItems)
{
    FServer.SetAnswer(
        PaymentList({"<azonosito>A1</azonosito><nev>Elek</nev><nevKell>true</nevKell>",
                     "<azonosito>A2</azonosito>", "<azonosito>A3</azonosito>"}));
    TfmMain &window = Open(WriteIni(FServer.Url(""), Unreachable, "", MerchantPath, ""));
    SelectTab("tabTrLek");
    Send();
    EXPECT_EQ(PagingState(), (Paging{"1 / 3", false, true, -1, 1}));
    EXPECT_EQ(MessagesOf(tkTransactionQuery), std::vector<std::string>{"SIKER"});
    EXPECT_EQ(Answer(tkTransactionQuery, "posId"), "#02299991");
    EXPECT_EQ(Answer(tkTransactionQuery, "nev"), "Elek");
    EXPECT_EQ(Answer(tkTransactionQuery, "nevKell"), "True");
    EXPECT_EQ(window.Answers().FServiceResult, window.Answers().FQueryServiceResult);
    EXPECT_NE(Pane("edtTrLekKosarixServiceInput").find("tranzakcioStatuszLekerdezes"),
              std::string::npos);
    Page(true);
    EXPECT_EQ(PagingState(), (Paging{"2 / 3", true, true, 0, 2}));
    EXPECT_EQ(Answer(tkTransactionQuery, "tranz.azon"), "A2");
    EXPECT_EQ(Answer(tkTransactionQuery, "nev"), ""); // every item writes every row
    Page(true);
    EXPECT_EQ(PagingState(), (Paging{"3 / 3", true, false, 1, 3}));
    Page(false);
    Page(false);
    EXPECT_EQ(PagingState(), (Paging{"1 / 3", false, true, -1, 1}));
    EXPECT_EQ(Answer(tkTransactionQuery, "tranz.azon"), "A1");
    EXPECT_TRUE(FMessages.empty());

    // The direct road has no query answer stored: a click moves only the tags.
    SelectDirect(true);
    Page(true);
    EXPECT_EQ(PagingState(), (Paging{"1 / 3", true, true, 0, 2}));
    EXPECT_EQ(Answer(tkTransactionQuery, "tranz.azon"), "A1");
    EXPECT_EQ(window.Answers().FWorkflowState, nullptr);
}

// A big answer fills its pane at once, in blocks of many lines, yet the pane
// shows and gives back every line of the answer's text.
TEST_F(Sending, ABigAnswerShowsWholeInItsPane)
{
    std::string answer = "<workflowanswer><messagelist><m>SIKERES</m></messagelist><resultset>";
    for (int i = 0; i < 2000; ++i)
        answer += "<record><transactionid>" + std::to_string(i) +
                  "</transactionid><name>Árvíztűrő</name></record>";
    answer += "</resultset></workflowanswer>";
    std::filesystem::create_directories(FFolder / "demo");
    WriteFile("demo/KOSARIXTRANZAKCIOLEKERDEZES_output.xml", answer);
    Open(WriteIni(), {"-demoMode", "-demoDir=" + (FFolder / "demo").string()});
    SelectDirect(true);
    SelectTab("tabTrLek");
    Send();
    std::string expected = TOutputXml::Create(answer).Text();
    std::erase(expected, '\r');
    EXPECT_TRUE(Pane("edtTrLekWfXmlOutput") == expected);
    const QTextDocument *document = Find<QPlainTextEdit>("edtTrLekWfXmlOutput")->document();
    EXPECT_LT(document->blockCount(), 8000 / 32);
    EXPECT_EQ(PagingState(), (Paging{"1 / 2000", false, true, -1, 1}));
}

// Paging fills the panes from the same exchange and answer again; a pane the
// user edited meanwhile gets its text back.
TEST_F(Sending, PagingShowsTheExchangeAgainEvenOverAnEditedPane)
{
    FServer.SetAnswer(WorkflowAnswer(
        "WF-2", AnswerDocument("SIKER", "<record><transactionid>T1</transactionid></record>"
                                        "<record><transactionid>T2</transactionid></record>")));
    Open(WriteIni(Unreachable, FServer.Url(""), "", "", BankContext));
    SelectDirect(true);
    SelectTab("tabTrLek");
    Send();
    const std::string answer = Pane("edtTrLekWfXmlOutput");
    const std::string response = Pane("edtTrLekSoapXmlOutput");
    EXPECT_NE(answer.find("<transactionid>T2</transactionid>"), std::string::npos);
    EXPECT_NE(response.find("WF-2"), std::string::npos);
    Find<QPlainTextEdit>("edtTrLekSoapXmlOutput")->setPlainText("edited by hand");
    Page(true);
    EXPECT_EQ(Answer(tkTransactionQuery, "tranz.azon"), "T2");
    EXPECT_EQ(Pane("edtTrLekWfXmlOutput"), answer);
    EXPECT_EQ(Pane("edtTrLekSoapXmlOutput"), response);
    Find<QPlainTextEdit>("edtTrLekWfXmlOutput")->clear();
    Page(false);
    EXPECT_EQ(Pane("edtTrLekWfXmlOutput"), answer);
    EXPECT_EQ(Answer(tkTransactionQuery, "tranz.azon"), "T1");
}

TEST_F(Sending, AnEmptyQueryReadsZeroOfZeroWithBothButtonsDisabled)
{
    for (const bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct" : "indirect");
        FServer.SetAnswer(direct ? WorkflowAnswer("WF-0", AnswerDocument("NINCSTALALAT", ""))
                                 : PaymentList({}));
        Open(WriteIni(FServer.Url(""), FServer.Url(""), "", MerchantPath, BankContext));
        SelectDirect(direct);
        SelectTab("tabTrLek");
        Send();
        EXPECT_EQ(PagingState(), (Paging{"0 / 0", false, false, -1, 1}));
        EXPECT_EQ(MessagesOf(tkTransactionQuery),
                  std::vector<std::string>{direct ? "NINCSTALALAT" : "SIKER"});
        // The grid keeps its default rows, emptied before a direct send.
        EXPECT_EQ(FWindow->Tab(tkTransactionQuery).Output->Strings().Count(),
                  DefaultAnswerRows(tkTransactionQuery).Count());
        EXPECT_EQ(Answer(tkTransactionQuery, "tranz.azon"), "");
        EXPECT_TRUE(FMessages.empty());
    }
}

TEST_F(Sending, AFailedCallShowsItsBoxAndThenThePreviousAnswerAgain)
{
    TfmMain &window =
        Open(WriteIni(FServer.Url(""), FServer.Url(""), "", MerchantPath, BankContext));

    // Direct: the failure is logged after the success, and the old answer shows again.
    SelectDirect(true);
    FServer.SetAnswer(WorkflowAnswer(
        "WF-1", AnswerDocument("SIKER", "<record><id>T-1</id><extra>x</extra></record>")));
    Send();
    EXPECT_EQ(Answer(tkTransactionIdGeneration, "tranz.azon"), "T-1");
    const auto first = window.Answers().FWorkflowState;
    FServer.SetAnswer(Fault("Nincs ilyen sablon"));
    Send();
    ASSERT_EQ(FMessages.size(), 1u);
    EXPECT_EQ(FMessages[0].text, "Nincs ilyen sablon");
    EXPECT_EQ(FMessages[0].caption, "Hiba!");
    EXPECT_EQ(window.Answers().FWorkflowState, first);
    EXPECT_EQ(Answer(tkTransactionIdGeneration, "tranz.azon"), "T-1");
    EXPECT_EQ(Answer(tkTransactionIdGeneration, "extra"), "x");
    EXPECT_FALSE(AnswerTakesKeys(tkTransactionIdGeneration));
    EXPECT_EQ(MessagesOf(tkTransactionIdGeneration), std::vector<std::string>{"SIKER"});
    // The panes show this send's exchange: the fault.
    EXPECT_NE(Pane("edtTrIdGenSoapXmlOutput").find("Nincs ilyen sablon"), std::string::npos);
    const std::string log = Log();
    EXPECT_LT(log.find("KOSARIXTRANZAZONGENERALAS inditva, banki trid: WF-1\r\n"),
              log.find("KOSARIXTRANZAZONGENERALAS - hibas inditas (Nincs ilyen sablon)\r\n"));
    EXPECT_EQ(Text(window.StatusText(0)), "");

    // Indirect: a failing payment after an identifier leaves that identifier,
    // shown on its own tab, and the payment is listed all the same.
    SelectDirect(false);
    FServer.SetAnswer({200, "text/xml",
                       Envelope("<return><posId>#1</posId><azonosito>T-2</azonosito>"
                                "<valaszKod>SIKER</valaszKod></return>")});
    Send();
    EXPECT_EQ(Answer(tkTransactionIdGeneration, "tranz.azon"), "T-2");
    SelectTab("tabKxf2");
    SetInput(tkTwoPartyPayment, "tranz.azon", "P-1");
    const NameValueList twoPartyAnswer = window.Tab(tkTwoPartyPayment).Output->Strings();
    FServer.SetAnswer(Fault("Kartya elutasitva"));
    FWindow->Tab(tkTransactionIdGeneration).Output->SetValue("tranz.azon", "edited"); // by code
    Send();
    ASSERT_EQ(FMessages.size(), 2u);
    EXPECT_EQ(FMessages[1].text, "Kartya elutasitva");
    EXPECT_TRUE(std::holds_alternative<KosarixTranzAzon>(*window.Answers().FServiceResult));
    EXPECT_EQ(Answer(tkTransactionIdGeneration, "tranz.azon"), "T-2");
    EXPECT_EQ(window.Tab(tkTwoPartyPayment).Output->Strings(), twoPartyAnswer);
    EXPECT_NE(Pane("edtKxf2KosarixServiceOutput").find("Kartya elutasitva"), std::string::npos);
    EXPECT_EQ(Started("lstInditottTranzakciok"), std::vector<std::string>{"P-1"});
    // Nothing of the merchant road is logged.
    EXPECT_EQ(Count(Log(), "\r\n["), Count(log, "\r\n["));
}

// The real box, not the recording hook: a faultstring's markup is shown as
// the server wrote it, neither rendered nor a link to follow.
TEST_F(Sending, AFailureBoxShowsTheServersTextAsPlainText)
{
    WindowHooks hooks = RecordingHooks();
    hooks.ShowMessage = nullptr;
    FWindow = std::make_unique<TfmMain>(
        MainWindowSetup{{WriteIni(Unreachable, FServer.Url(""), "", "", BankContext)},
                        {},
                        hooks,
                        LogPath().string()});
    FWindow->show();
    SelectDirect(true);
    const std::string markup = "<b>Nincs</b> <a href=\"file:///etc/passwd\">ilyen</a><br>sablon";
    FServer.SetAnswer(Fault(HtmlEscape(markup)));

    struct Box {
        std::string text, caption;
        Qt::TextFormat format;
    };
    std::vector<Box> boxes;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&boxes] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxes.push_back({Text(box->text()), Text(box->windowTitle()), box->textFormat()});
            box->accept();
        }
    });
    closer.start(10);
    Send();
    closer.stop();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, markup);
    EXPECT_EQ(boxes[0].caption, "Hiba!");
    EXPECT_EQ(boxes[0].format, Qt::PlainText);
    for (const char *panel : {"stbMainPanel0", "stbMainPanel1"})
        EXPECT_EQ(Find<QLabel>(panel)->textFormat(), Qt::PlainText) << panel;
}

// The INI's payment page address is not trusted: only http and https reach
// the browser, by "Ugrás" or by a three-party send, and the status bar says
// why; the send itself goes on.
TEST_F(Sending, APaymentPageAddressThatIsNotHttpNeverReachesTheBrowser)
{
    UseStandInBrowser();
    const std::vector<std::string> demo = {"-demoMode",
                                           std::string("-demoDir=") + ZKT_DEMO_ANSWERS};
    for (const char *base : {"file:///etc/passwd", "javascript:alert(1)", "--help", ""}) {
        Open(WriteIni(Unreachable, Unreachable, base), demo);
        FWindow->btnLoadWebInputClick(nullptr);
        EXPECT_EQ(Text(FWindow->StatusText(0)), NotWebAddressText) << base;

        Open(WriteIni(Unreachable, Unreachable, base), demo);
        SelectDirect(true);
        SelectTab("tabWf3");
        Send();
        EXPECT_EQ(MessagesOf(tkThreePartyPayment), std::vector<std::string>{"SIKER"}) << base;
        EXPECT_EQ(Text(FWindow->StatusText(0)), NotWebAddressText) << base;
        EXPECT_TRUE(FStarted.empty()) << base << ": " << FStarted.front();
        EXPECT_TRUE(FMessages.empty()) << base << ": " << FMessages.front().text;
    }
}

TEST_F(Sending, AnAnswerThatIsNoDocumentIsBoxedAndThePanesStillShowTheExchange)
{
    Open(WriteIni(Unreachable, FServer.Url(""), "", "", BankContext));
    SelectDirect(true);
    SelectTab("tabTrLek");
    FServer.SetAnswer(WorkflowAnswer(
        "WF-3", AnswerDocument("SIKER", "<record><transactionid>T1</transactionid></record>"
                                        "<record/><record/>")));
    Send();
    ASSERT_EQ(PagingState(), (Paging{"1 / 3", false, true, -1, 1}));
    FServer.SetAnswer(WorkflowAnswer("WF-4", "nem xml"));
    Send();
    ASSERT_EQ(FMessages.size(), 1u);
    EXPECT_EQ(FMessages[0].caption, "Hiba!");
    EXPECT_NE(FMessages[0].text.find("line 1"), std::string::npos) << FMessages[0].text;
    // Label and forward button as they were; the rest of the display went on.
    EXPECT_EQ(PagingState(), (Paging{"1 / 3", false, true, -1, 1}));
    EXPECT_NE(Pane("edtTrLekSoapXmlOutput").find("<instanceId>WF-4</instanceId>"),
              std::string::npos);
    EXPECT_EQ(Pane("edtTrLekWfXmlOutput"), "");
    EXPECT_EQ(Answer(tkTransactionQuery, "tranz.azon"), "");
    EXPECT_EQ(Text(FWindow->StatusText(0)), "");
}

TEST_F(Sending, AFailureBeforeTheCallLeavesNoTraceInTheListsOrTheLog)
{
    TestCertificateDatabase database(FFolder / "certs", "titok");
    database.AddWithKey("elek", 1024, "/CN=Teszt Elek");
    database.Use();
    const struct {
        const char *name;
        std::string bankAddress;
        std::string expected;
    } cases[] = {
        {"a refused password", FServer.Url(""), std::string(PasswordRefusedMessage)},
        {"an address of another scheme", "ftp://127.0.0.1", "ftp"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FMessages.clear();
        FCursor.clear();
        FPassword = std::nullopt;
        Open(WriteIni(Unreachable, c.bankAddress, "http://bank/fizetes", "", BankContext));
        SelectDirect(true);
        SelectTab("tabWf3");
        Find<QCheckBox>("chkAutoLoadWebInput")->setChecked(false);
        if (std::string(c.name) != "a refused password")
            FPassword = "titok";
        Send();
        ASSERT_EQ(FMessages.size(), 1u);
        EXPECT_NE(FMessages[0].text.find(c.expected), std::string::npos) << FMessages[0].text;
        EXPECT_EQ(FMessages[0].caption, "Hiba!");
        EXPECT_EQ(Text(FWindow->StatusText(0)), "Müvelet sikertelen.");
        EXPECT_TRUE(Started("lstInditottTranzakciok").empty());
        EXPECT_FALSE(FWindow->Tab(tkTransactionQuery).Input->HasEditButton(1));
        EXPECT_FALSE(std::filesystem::exists(LogPath()));
        EXPECT_EQ(FServer.LastRequest().count, 0);
        EXPECT_EQ(FClipboard, "http://bank/fizetes"); // that came first
        ASSERT_FALSE(FCursor.empty());
        EXPECT_TRUE(FCursor.front().busy);
        EXPECT_FALSE(FCursor.back().busy);
        EXPECT_EQ(FCursor.back().status, "Müvelet sikertelen."); // the cursor comes back last
    }
}

TEST_F(Sending, AFailureEntryThatCannotBeWrittenEndsTheSendInItsPlace)
{
    std::filesystem::create_directories(LogPath()); // no file can be opened there
    TfmMain &window = Open(WriteIni(Unreachable, FServer.Url(""), "", "", BankContext));
    SelectDirect(true);
    FServer.SetAnswer(
        WorkflowAnswer("WF-5", AnswerDocument("SIKER", "<record><id>T-5</id></record>")));
    Send(); // a success entry that cannot be written is told, the send a success
    ASSERT_EQ(FMessages.size(), 1u);
    EXPECT_EQ(FMessages[0].caption, "ZAMKosarixTool");
    FMessages.clear();
    EXPECT_EQ(Answer(tkTransactionIdGeneration, "tranz.azon"), "T-5");
    const std::string firstExchange = Pane("edtTrIdGenSoapXmlOutput");

    FServer.SetAnswer(Fault("Elromlott"));
    Send();
    ASSERT_EQ(FMessages.size(), 1u); // the log's failure, not the call's
    EXPECT_NE(FMessages[0].text.find("Cannot open file \"" + LogPath().string() + "\""),
              std::string::npos)
        << FMessages[0].text;
    EXPECT_EQ(FMessages[0].caption, "Hiba!");
    EXPECT_EQ(Text(window.StatusText(0)), "Müvelet sikertelen.");
    // The display was skipped: what the direct send emptied stays empty.
    EXPECT_EQ(window.Tab(tkTransactionIdGeneration).Output->Strings(),
              NameValueList({"posId=", "tranz.azon=", "teljesites="}));
    EXPECT_TRUE(MessagesOf(tkTransactionIdGeneration).empty());
    EXPECT_EQ(Pane("edtTrIdGenWfXmlOutput"), "");
    EXPECT_EQ(Pane("edtTrIdGenSoapXmlOutput"), firstExchange);
    EXPECT_EQ(window.Answers().FWorkflowState->instanceId, "WF-5");
}

// The three-party extras and the lists, by the merchant road to a server that
// is not there: every call fails, and every payment is listed all the same.
TEST_F(Sending, PaymentsAreListedNewestFirstAndTwoStageOnesForClosingToo)
{
    const std::string browser = UseStandInBrowser();
    TfmMain &window = Open(WriteIni(Unreachable, Unreachable, "http://bank/fizetes"));
    EXPECT_FALSE(window.Tab(tkTransactionQuery).Input->HasEditButton(1));

    // Not a payment: never listed, and the clipboard is left alone.
    for (const char *tab : {"tabTrIdGen", "tabTrLek", "tabKxfLezaras", "tabFizJovairas"}) {
        SelectTab(tab);
        Send();
    }
    EXPECT_TRUE(Started("lstInditottTranzakciok").empty());
    EXPECT_EQ(FClipboard, "");

    // The page opens although a failed ping has disabled "Ugrás".
    SelectTab("tabWf3");
    SetInput(tkThreePartyPayment, "tranz.azon", "W-1");
    Find<QPushButton>("btnLoadWebInput")->setEnabled(false);
    Send();
    const std::string address = "http://bank/fizetes?posId=%2302299991&azonosito=W-1";
    EXPECT_EQ(FClipboard, address);
    EXPECT_EQ(FStarted, (std::vector<std::string>{browser, address}));
    EXPECT_TRUE(window.Tab(tkTransactionQuery).Input->HasEditButton(1));
    Find<QCheckBox>("chkAutoLoadWebInput")->setChecked(false);
    SetInput(tkThreePartyPayment, "tranz.azon", "W-2");
    SetInput(tkThreePartyPayment, "ketlepcsos", "1");
    Send();
    EXPECT_EQ(FStarted.size(), 2u); // no second browser
    EXPECT_EQ(FClipboard, "http://bank/fizetes?posId=%2302299991&azonosito=W-2");

    SelectTab("tabKxf2");
    const struct {
        const char *twoStaged;
        bool closable;
    } cases[] = {{"true", true}, {"TRUE", true},  {"false", false},
                 {"", false},    {"igen", false}, {"0", false}};
    for (const auto &c : cases) {
        SetInput(tkTwoPartyPayment, "tranz.azon", std::string("K-") + c.twoStaged);
        SetInput(tkTwoPartyPayment, "ketlepcsos", c.twoStaged);
        Send();
    }
    SetInput(tkTwoPartyPayment, "tranz.azon", ""); // an empty id is listed as it is
    Send();
    Send(); // the same payment twice: twice
    const std::vector<std::string> all = {"",        "",       "K-0",    "K-igen", "K-",
                                          "K-false", "K-TRUE", "K-true", "W-2",    "W-1"};
    EXPECT_EQ(Started("lstInditottTranzakciok"), all);
    EXPECT_EQ(Started("lstJovairhatoTranz"), all);
    EXPECT_EQ(Started("lstInditottKetlepcsosTranzakciok"),
              (std::vector<std::string>{"K-TRUE", "K-true", "W-2"}));
    EXPECT_EQ(FClipboard, "http://bank/fizetes?posId=%2302299991&azonosito=W-2");
    // Every call failed in its box; none of them was the send's failure.
    EXPECT_EQ(FMessages.size(), 4u + 2u + 6u + 2u);
    EXPECT_EQ(Text(window.StatusText(0)), "");
    EXPECT_EQ(FWindow->Answers().FServiceResult, nullptr);
}

// A call runs off the window's thread: the window paints and takes "Mégse"
// meanwhile, and nothing else.
TEST_F(Sending, TheWindowStaysAliveDuringACallAndTellsTheExchangeAfterIt)
{
    using namespace std::chrono_literals;
    TfmMain &window = Open(WriteIni(Unreachable, FServer.Url(""), "", "", BankContext));
    SelectDirect(true);
    LoopbackServer::Answer answer =
        WorkflowAnswer("WF-7", AnswerDocument("SIKER", "<record><id>T-7</id></record>"));
    answer.delay = 300ms;
    FServer.SetAnswer(answer);
    EXPECT_EQ(CallControlsNow(), (CallControls{false, false, false, true}));

    // At the smallest size "Mégse" still shows whole, on the row of "Elküld", left of it.
    window.resize(window.minimumSize());
    std::optional<CallControls> during;
    std::string elapsed;
    QRect cancelAt, sendAt;
    const auto timer = DuringTheCall([&] {
        during = CallControlsNow();
        elapsed = Text(window.StatusText(ExchangePanel));
        for (auto [name, at] : {std::pair{"btnCancelCall", &cancelAt}, {"btnSend", &sendAt}}) {
            const auto *button = Find<QPushButton>(name);
            *at = QRect(button->mapTo(&window, QPoint(0, 0)), button->size());
        }
        // A second send does nothing, clicked or called.
        Send();
        window.btnSendClick(Find<QPushButton>("btnSend"));
    });
    Send();
    ASSERT_TRUE(during.has_value());
    EXPECT_EQ(*during, (CallControls{true, true, true, false}));
    EXPECT_EQ(elapsed, "0 s");
    EXPECT_TRUE(window.rect().contains(cancelAt)) << cancelAt.x() << "+" << cancelAt.width();
    EXPECT_EQ(cancelAt.center().y(), sendAt.center().y());
    EXPECT_LT(cancelAt.right(), sendAt.left());
    EXPECT_EQ(FServer.LastRequest().count, 1);
    EXPECT_TRUE(FMessages.empty());
    EXPECT_EQ(Answer(tkTransactionIdGeneration, "tranz.azon"), "T-7");
    EXPECT_EQ(CallControlsNow(), (CallControls{false, false, false, true}));
    // "312 ms, 1.4 kB": the answer's bytes as they came.
    const std::string summary = Text(window.StatusText(ExchangePanel));
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(summary, parts, std::regex(R"((\d+) ms, (\d+) B)"))) << summary;
    EXPECT_GE(std::stoi(parts[1]), 300);
    EXPECT_EQ(std::stoul(parts[2]), answer.body.size());
    EXPECT_EQ(Text(window.StatusText(0)), ""); // a success writes no status text
}

// "Mégse" or Escape aborts the transfer at once; the call ends as a failed one.
TEST_F(Sending, CancellingEndsACallAtOnceAsAFailedOne)
{
    using namespace std::chrono_literals;
    const std::string cancelled = "A hívás megszakítva.";
    const struct {
        const char *name;
        bool direct;
        const char *button;
        bool escape;
        const char *status; // panel 0 afterwards
    } cases[] = {
        {"direct send", true, "btnSend", false, ""},
        {"merchant send", false, "btnSend", true, ""},
        {"bank ping", true, "btnMWAccessPing", true, "Ping sikertelen."},
        {"merchant ping", false, "btnKosarixClientPing", false, "Ping sikertelen."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FMessages.clear();
        std::filesystem::remove(LogPath());
        TfmMain &window =
            Open(WriteIni(FServer.Url(""), FServer.Url(""), "", MerchantPath, BankContext));
        SelectDirect(c.direct);
        FWindow->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(FWindow.get()));
        // An answer first, which the cancelled send shows again.
        FServer.SetAnswer(
            c.direct
                ? WorkflowAnswer("WF-1", AnswerDocument("SIKER", "<record><id>T-1</id></record>"))
                : LoopbackServer::Answer{200, "text/xml",
                                         Envelope("<return><posId>#1</posId><azonosito>T-1"
                                                  "</azonosito><valaszKod>SIKER</valaszKod>"
                                                  "</return>")});
        Send();
        ASSERT_EQ(Answer(tkTransactionIdGeneration, "tranz.azon"), "T-1");
        LoopbackServer::Answer slow{200, "text/xml", PingAnswer, 60s};
        FServer.SetAnswer(slow);

        std::chrono::steady_clock::time_point cancelledAt;
        const auto timer = DuringTheCall([&] {
            cancelledAt = std::chrono::steady_clock::now();
            if (c.escape)
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget()
                                                            : FWindow.get(),
                                Qt::Key_Escape);
            else
                Find<QPushButton>("btnCancelCall")->click();
        });
        Find<QPushButton>(c.button)->click();
        const auto took = std::chrono::steady_clock::now() - cancelledAt;
        RecordProperty(
            std::string("cancelled_ms_") + c.button + (c.escape ? "_escape" : ""),
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        // Well within the 50 ms the transport looks at its flag, and loose
        // enough for the sanitizers.
        EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms";
        ASSERT_EQ(FMessages.size(), 1u);
        EXPECT_EQ(FMessages[0].text, cancelled);
        EXPECT_EQ(FMessages[0].caption, "Hiba!");
        EXPECT_EQ(Text(window.StatusText(0)), c.status);
        EXPECT_EQ(Answer(tkTransactionIdGeneration, "tranz.azon"), "T-1");
        EXPECT_EQ(CallControlsNow(), (CallControls{false, false, false, true}));
        EXPECT_FALSE(window.CallUnderWay());
        const std::string log =
            std::filesystem::exists(LogPath()) ? FromWindows1250(Log()) : std::string();
        const bool logged = log.find("KOSARIXTRANZAZONGENERALAS - hibas inditas (" + cancelled +
                                     ")\r\n") != std::string::npos;
        EXPECT_EQ(logged, c.direct && std::string(c.button) == "btnSend") << log;
    }
}

TEST_F(Sending, ClosingDuringACallCancelsItAndWaitsForIt)
{
    using namespace std::chrono_literals;
    TfmMain &window = Open(WriteIni(Unreachable, FServer.Url(""), "", "", BankContext));
    SelectDirect(true);
    FServer.SetAnswer({200, "text/xml", PingAnswer, 60s});
    std::chrono::steady_clock::time_point closedAt;
    const auto timer = DuringTheCall([&] {
        closedAt = std::chrono::steady_clock::now();
        window.close();
        // The close returned only when the call had ended.
        EXPECT_FALSE(window.isVisible());
    });
    Send();
    EXPECT_LT(std::chrono::steady_clock::now() - closedAt, 1s);
    EXPECT_FALSE(window.CallUnderWay());
    // Nobody is left to read a box; the log still has the failed start.
    EXPECT_TRUE(FMessages.empty());
    EXPECT_NE(FromWindows1250(Log()).find("hibas inditas (A hívás megszakítva.)"),
              std::string::npos);
}

// A payment whose answer never comes may have been taken by the bank: the box
// says so with its identifier, the log entry too, and "Lekérdezés" prepares
// the query of it, sending nothing.
TEST_F(Sending, ACancelledPaymentSaysTheBankMayHaveRegisteredItAndOffersItsQuery)
{
    using namespace std::chrono_literals;
    TfmMain &window =
        Open(WriteIni(FServer.Url(""), FServer.Url(""), "", MerchantPath, BankContext));
    FWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(FWindow.get()));
    Find<QCheckBox>("chkAutoLoadWebInput")->setChecked(false);
    FServer.SetAnswer({200, "text/xml", PingAnswer, 60s});
    const struct {
        const char *tab;
        TTransactionKind kind;
    } kinds[] = {{"tabWf3", tkThreePartyPayment},
                 {"tabKxf2", tkTwoPartyPayment},
                 {"tabKxfLezaras", tkPaymentClosing},
                 {"tabFizJovairas", tkPaymentCrediting}};
    int number = 0;
    for (const auto &k : kinds)
        for (const bool direct : {true, false}) {
            const std::string id = "T-" + std::to_string(++number);
            const bool query = number % 2 == 0;
            SCOPED_TRACE(std::string(k.tab) + (direct ? " direct" : " indirect"));
            FMessages.clear();
            SelectTab(k.tab);
            SelectDirect(direct);
            SetInput(k.kind, "tranz.azon", id);
            SetInput(tkTransactionQuery, "tranz.azon", "");
            FTakeAction = query;
            const auto timer =
                DuringTheCall([this] { Find<QPushButton>("btnCancelCall")->click(); });
            Send();
            const int sent = FServer.LastRequest().count;
            const std::string text = "A hívás megszakítva. A bank a tranzakciót ennek ellenére "
                                     "rögzíthette (tranz.azon: " +
                                     id + ").";
            ASSERT_EQ(FMessages.size(), 1u);
            EXPECT_EQ(FMessages[0].text, text);
            EXPECT_EQ(FMessages[0].caption, "Hiba!");
            EXPECT_EQ(FMessages[0].action, "Lekérdezés");
            if (direct) {
                EXPECT_NE(FromWindows1250(Log()).find(" - hibas inditas (" + text + ")\r\n"),
                          std::string::npos);
            }
            EXPECT_EQ(window.Current(), &window.Tab(query ? tkTransactionQuery : k.kind));
            EXPECT_EQ(Grid(tkTransactionQuery)->Value("tranz.azon"), query ? id : "");
            QApplication::processEvents();
            EXPECT_EQ(FServer.LastRequest().count, sent); // the query waits for "Elküld"
        }
}

// A connection cut off after a payment went out is told the same way, with the
// transport's words; a request that never went out, or any call but a
// payment's, fails as it always did.
TEST_F(Sending, OnlyAPaymentThatWentOutWithoutAnAnswerIsToldAsPerhapsRegistered)
{
    test::HangUpServer hangUp;
    const struct {
        const char *name;
        const char *tab;
        TTransactionKind kind;
        std::string url;
        bool perhapsRegistered;
    } cases[] = {
        {"payment cut off", "tabKxf2", tkTwoPartyPayment, hangUp.Url(""), true},
        {"payment refused", "tabKxf2", tkTwoPartyPayment, Unreachable, false},
        {"identifier cut off", "tabTrIdGen", tkTransactionIdGeneration, hangUp.Url(""), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FMessages.clear();
        Open(WriteIni(c.url, Unreachable, "", MerchantPath, BankContext));
        SelectTab(c.tab);
        SetInput(c.kind, "tranz.azon", "T-9");
        Send();
        ASSERT_EQ(FMessages.size(), 1u);
        const std::string &text = FMessages[0].text;
        const std::string registered =
            "). A bank a tranzakciót ennek ellenére rögzíthette (tranz.azon: T-9).";
        if (c.perhapsRegistered) {
            EXPECT_EQ(text.rfind("A hívás megszakadt (Empty reply from server - URL:", 0), 0u)
                << text;
            EXPECT_EQ(text.substr(text.size() - registered.size()), registered) << text;
            EXPECT_EQ(FMessages[0].action, "Lekérdezés");
        } else {
            EXPECT_EQ(text.find("rögzíthette"), std::string::npos) << text;
            EXPECT_EQ(FMessages[0].action, "");
        }
    }
}

// The status bar: the message panel keeps what a ping or a failure wrote
// through a successful send; the exchange panel is the last call's, emptied
// when a send or a ping starts and when the user goes to another tab. In demo
// mode the title says so, a demo answer reads "demó", and a call that goes to a
// server says it is none.
TEST_F(Sending, TheStatusPanelsTellTheLastCallAndDemoModeItsOwn)
{
    FServer.SetAnswer({200, "text/xml", PingAnswer});
    TfmMain &window = Open(WriteIni(FServer.Url(""), Unreachable, "", MerchantPath, BankContext),
                           {"-demoMode", std::string("-demoDir=") + ZKT_DEMO_ANSWERS});
    EXPECT_EQ(Text(window.windowTitle()), "ZAM Kosarix Tool 3.3 – DEMO");
    const std::regex notDemo(R"(nem demó: \d+ ms, \d+ B)");

    // The merchant road calls its server for real, demo mode or not.
    Find<QPushButton>("btnKosarixClientPing")->click();
    ASSERT_EQ(Text(window.StatusText(0)), "Kliens oldali Kosarix szerver - ping sikeres");
    EXPECT_TRUE(std::regex_match(Text(window.StatusText(ExchangePanel)), notDemo));
    FServer.SetAnswer({200, "text/xml",
                       Envelope("<return><posId>#1</posId><azonosito>T-1</azonosito>"
                                "<valaszKod>SIKER</valaszKod></return>")});
    FCursor.clear();
    Send();
    ASSERT_EQ(Answer(tkTransactionIdGeneration, "tranz.azon"), "T-1");
    ASSERT_FALSE(FCursor.empty());
    EXPECT_EQ(FCursor.front().exchange, "");
    EXPECT_EQ(Text(window.StatusText(0)), "Kliens oldali Kosarix szerver - ping sikeres");
    EXPECT_TRUE(std::regex_match(Text(window.StatusText(ExchangePanel)), notDemo));

    // The direct road answers from the demo files.
    SelectDirect(true);
    FCursor.clear();
    Send();
    ASSERT_FALSE(FCursor.empty());
    EXPECT_EQ(FCursor.front().exchange, "");
    EXPECT_EQ(Text(window.StatusText(ExchangePanel)), "demó");
    EXPECT_EQ(Text(window.StatusText(0)), "Kliens oldali Kosarix szerver - ping sikeres");
    SelectTab("tabTrLek");
    EXPECT_EQ(Text(window.StatusText(ExchangePanel)), "");

    // A failed ping writes the message panel as ever; the next one starts with
    // an empty exchange panel.
    Send();
    FCursor.clear();
    Find<QPushButton>("btnMWAccessPing")->click();
    ASSERT_FALSE(FCursor.empty());
    EXPECT_EQ(FCursor.front().exchange, "");
    EXPECT_EQ(Text(window.StatusText(0)), "Ping sikertelen.");
    EXPECT_TRUE(std::regex_match(Text(window.StatusText(ExchangePanel)), notDemo));
    EXPECT_TRUE(FMessages.size() == 1u && FMessages[0].caption == "Hiba!");
}

// A success entry the log refuses (here a symbolic link in its place): the
// send stays a success, the exchange panel says so each time, a box once.
TEST_F(Sending, ASuccessEntryThatCannotBeWrittenIsToldOnce)
{
    std::filesystem::create_symlink(FFolder / "elsewhere.log", LogPath());
    TfmMain &window = Open(WriteIni(), {"-demoMode", std::string("-demoDir=") + ZKT_DEMO_ANSWERS});
    SelectDirect(true);
    for (int send = 0; send < 2; ++send) {
        Send();
        EXPECT_EQ(Answer(tkTransactionIdGeneration, "posId"), "#02299991");
        EXPECT_EQ(Text(window.StatusText(ExchangePanel)), "demó, nincs naplózva");
        EXPECT_EQ(Text(window.StatusText(0)), "");
    }
    ASSERT_EQ(FMessages.size(), 1u);
    EXPECT_EQ(FMessages[0].text.rfind("A tranzakció elindult, de a naplóbejegyzése nem íródott "
                                      "ki:\nCannot open file \"" +
                                          LogPath().string() + "\".",
                                      0),
              0u)
        << FMessages[0].text;
    EXPECT_FALSE(std::filesystem::exists(FFolder / "elsewhere.log"));
}

// The first failed call of a run shows what went and what came back: the
// request, and an HTTP error's status line over its body, or that no answer came.
TEST_F(Sending, AFirstFailedCallShowsTheRequestAndWhateverCameBack)
{
    FServer.SetAnswer({503, "text/html", "<html>Karbantartás</html>"});
    Open(WriteIni(FServer.Url(""), Unreachable, "", MerchantPath, BankContext));
    Send();
    ASSERT_EQ(FMessages.size(), 1u);
    EXPECT_EQ(Pane("edtTrIdGenKosarixServiceInput"), WithoutCr(FServer.LastRequest().body));
    EXPECT_EQ(Pane("edtTrIdGenKosarixServiceOutput"),
              "HTTP/1.1 503 Service Unavailable\n\n<html>Karbantartás</html>");
    // What is copied or saved is what travelled.
    const Exchange &shown = FWindow->ShownExchange(tkTransactionIdGeneration, false);
    EXPECT_EQ(shown.soapRequest, FServer.LastRequest().body);
    EXPECT_EQ(shown.soapResponse, "<html>Karbantartás</html>");

    // Nothing listens at the bank's address: no request went out, and the pane says why;
    // the request that would have gone is still there to copy or save.
    SelectDirect(true);
    Send();
    ASSERT_EQ(FMessages.size(), 2u);
    EXPECT_EQ(Pane("edtTrIdGenSoapXmlInput"), "Nem ment el kérés: " + FMessages[1].text);
    EXPECT_EQ(FMessages[1].text.rfind("Failed to connect to 127.0.0.1 port 1", 0), 0u);
    EXPECT_EQ(Pane("edtTrIdGenSoapXmlOutput"), "nem érkezett válasz");
    EXPECT_NE(FWindow->ShownExchange(tkTransactionIdGeneration, true)
                  .soapRequest.find("startWorkflowSynch"),
              std::string::npos);
}

TEST_F(Sending, WithoutAPaymentAddressASendLeavesTheClipboardAlone)
{
    UseStandInBrowser();
    Open(WriteIni(Unreachable, Unreachable, ""));
    FClipboard = "the user's own";
    SelectTab("tabWf3");
    Send();
    EXPECT_EQ(FClipboard, "the user's own");
    EXPECT_TRUE(FStarted.empty());
}

} // namespace
} // namespace zkt::ui
