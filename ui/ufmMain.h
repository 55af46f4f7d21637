#pragma once

#include "core/uConfig.h"
#include "core/uTransformator.h"
#include "history/HistoryRecorder.h"
#include "services/CallCancel.h"
#include "services/THTTPRIO.h"
#include "services/uHTTPReqRespLogger.h"
#include "signature/SigningSession.h"
#include "transaction/ExchangeFiles.h"
#include "transaction/InputPickers.h"
#include "transaction/TransactionLog.h"
#include "transaction/TransactionStart.h"
#include "transaction/WorkflowAnswerCache.h"
#include "ui/PageState.h"
#include "ui/PaneTexts.h"
#include "ui/WindowHooks.h"
#include "xml/uXmlTools.h"

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QDockWidget;
class QSettings;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTabWidget;
class QThread;
class QTimeEdit;
class QTreeWidget;

namespace zkt::ui {

class CheckedDatePicker;
class HistoryPanel;
class NameValueGrid;

// What the window is created with. The program passes the places of its INI
// file and its own command line; tests pass their own.
struct MainWindowSetup {
    std::vector<std::string> IniPaths;  // the first file found there is read
    std::vector<std::string> Arguments; // after the program name
    WindowHooks Hooks;                  // empty ones get the real Qt behaviour
    // The transaction log: "ZAMKosarixTool.log" in the working folder unless a
    // test names another file.
    std::string TransactionLogPath = TransactionLogFileName;
    // The history of exchanges; empty keeps none (the program passes the
    // user's, tests their own).
    std::string HistoryPath{};
    // The folder of the server profiles; empty offers none.
    std::string ProfilesFolder{};
    // Where the window's size, splitters, panes and chosen profile are
    // remembered (QSettings, INI format); empty remembers nothing.
    std::string SettingsPath{};
};

// The four stored answers. A query answer is held by its query field and, once
// sent or paged to, by the shown field too; it lives while either holds it.
struct StoredAnswers {
    std::shared_ptr<const WorkflowState> FWorkflowState;
    std::shared_ptr<const ServiceResult> FServiceResult;
    std::shared_ptr<const WorkflowState> FQueryWorkflowState;
    std::shared_ptr<const ServiceResult> FQueryServiceResult;
};

// The controls of one transaction tab.
struct TabControls {
    TTransactionKind Kind = tkThreePartyPayment;
    QWidget *Sheet = nullptr;
    QTabWidget *Pages = nullptr;
    NameValueGrid *Input = nullptr;
    NameValueGrid *Output = nullptr;
    QTreeWidget *Messages = nullptr;
    QWidget *Buttons = nullptr; // the strip above the answer grid
    QPlainTextEdit *WfXmlInput = nullptr;
    QPlainTextEdit *WfXmlOutput = nullptr;
    QPlainTextEdit *SoapXmlInput = nullptr;
    QPlainTextEdit *SoapXmlOutput = nullptr;
    QPlainTextEdit *ServiceInput = nullptr;
    QPlainTextEdit *ServiceOutput = nullptr;
};

// The status bar's panel where an operation says how it is going or how it ended.
inline constexpr int StatusMessagePanel = 0;
// The panel that counts the seconds of a call under way, and then says how
// long the exchange took and how much came back.
inline constexpr int ExchangePanel = 2;

// The main window. Every control's objectName is its design name. Its handlers
// live in four files: ufmMain.cpp (creation, showing, call mode, tab changes,
// signing, payment page, pings), ufmMainSend.cpp (the send, the stored answers,
// the answer display and paging), ufmMainPickers.cpp (the ellipsis buttons,
// the called-up lists and the period pickers) and ufmMainPanes.cpp (the xml
// pages' formatting, curl command and saving); the service calls run through
// ufmMainCall.cpp, the status bar's panels are written in ufmMainStatus.cpp;
// the controls are laid out in ufmMainDesign.cpp, their keyboard set up in
// ufmMainKeyboard.cpp.
class TfmMain : public QMainWindow {
    Q_OBJECT

  public:
    explicit TfmMain(MainWindowSetup setup, QWidget *parent = nullptr);
    ~TfmMain() override;

    // Reads the INI file; run by the constructor.
    void FormCreate();
    // The first showing: addresses, page state; the certificate list follows
    // the first paint.
    void FormShow();
    void rdbCallModeClick(QObject *Sender);
    void pgcKosarixTranzakciokChanging(QObject *Sender, bool &AllowChange);
    void pgcKosarixTranzakciokChange(QObject *Sender);
    // Rebuilds the start document from the active tab's inputs and signs it.
    void pgcWf3Change(QObject *Sender);
    void btnGenerateSignatureClick(QObject *Sender);
    void lstWf3TranDataInputStringsChange(QObject *Sender);
    void OpenInDefaultBrowser(const QString &address);
    // The browser command could not be started or ended with a failure: a box
    // that names it and its exit status, the address on the clipboard.
    void BrowserFailed(const QString &command, const QString &address,
                       const ProgramOutcome &outcome);
    void btnLoadWebInputClick(QObject *Sender);
    void btnKosarixClientPingClick(QObject *Sender);
    void btnMWAccessPingClick(QObject *Sender);
    // Sends one transaction of the active tab by the chosen road and shows its answer.
    void btnSendClick(QObject *Sender);
    // Remembers a payment, makes the one call and stores its result. Only a
    // failure outside the call (a failure entry that cannot be written) leaves it.
    void StartTransaction();
    // Shows the stored answer of the current road; the paging buttons as Sender
    // page through the stored query answer.
    void ShowTransactionAnswer(QObject *Sender);
    void RememberStartedPayment();

    // The panes of the xml pages (ufmMainPanes.cpp). "Formázott" on any page:
    // every pane shows its document indented, or as it travelled, and every
    // page's check box follows, for the rest of the run.
    void chkFormattedClick(QObject *Sender);
    // A SOAP request pane's "Másolás curl parancsként": the exchange the pane
    // shows as a curl command, on the clipboard.
    void mnuCopyAsCurlClick(QObject *Sender);
    // "Mentés…" of a page: the exchange of the page's road on its tab, into
    // a folder the user picks.
    void mnuSaveExchangeClick(QObject *Sender);
    // What a tab's panes show of the last exchange of a road.
    const Exchange &ShownExchange(TTransactionKind kind, bool direct) const
    {
        return (direct ? FDirectExchanges : FIndirectExchanges)[kind];
    }

    // The ellipsis buttons of the input rows. The payment grids' button, with
    // its grid as Sender, fetches a new identifier through the identifier
    // generation tab; the others call up a list or the period pickers.
    void lstWf3TranDataInputEditButtonClick(QObject *Sender);
    void lstTrLekTranDataInputEditButtonClick(QObject *Sender);
    void lstKxfLezarasTranDataInputEditButtonClick(QObject *Sender);
    void lstFizJovairasTranDataInputEditButtonClick(QObject *Sender);
    // A double click in a started-transaction list or its loss of the focus:
    // hides it and writes the selected identifier, if any, into its grid.
    void lstInditottTranzakciokExit(QObject *Sender);
    void lstInditottKetlepcsosTranzakciokExit(QObject *Sender);
    void lstJovairhatoTranzExit(QObject *Sender);
    // Any of the four period pickers changed: the query grid's selected period
    // row takes its pair's moment, or empties when the date is not ticked.
    void pckIdoszakNapChange(QObject *Sender);
    // A period picker lost the focus: writes, and hides the pair once the
    // focus is outside both of its pickers.
    void pckIdoszakExit(QObject *Sender);

    // "Mégse" or Escape while a call is under way: aborts its transfer at once.
    void btnCancelCallClick(QObject *Sender);
    // Whether a service call runs now, the window waiting for it (ufmMainCall.cpp).
    bool CallUnderWay() const { return FCallUnderWay; }

    // The history panel and the profile chooser (ufmMainHistory.cpp).
    // "Betöltés": the selected entry's inputs into its tab's grid, masked card
    // fields left as the grid holds them.
    void btnHistoryLoadClick(QObject *Sender);
    // "Mentés forgatókönyvként…": the selected entries as a zkt run scenario.
    void btnHistorySaveScenarioClick(QObject *Sender);
    void mnuHistoryCopyAsCurlClick(QObject *Sender);
    void mnuHistorySaveExchangeClick(QObject *Sender);
    // Another profile chosen: its five addresses replace the ones shown.
    void cmbProfileChange(QObject *Sender);
    HistoryPanel *History() const { return FHistoryPanel; }

    // The current control set: the active tab's controls once the window was shown.
    const TabControls *Current() const { return FCurrent; }
    const TabControls &Tab(TTransactionKind kind) const { return FTabs[kind]; }
    bool DirectMode() const;
    QString StatusText(int panel) const;
    const ConfigValues &Config() const { return FConfig; }
    // The pending start document; none before the first inner-page change.
    const TInputXml *InputXml() const { return FInputXml ? &*FInputXml : nullptr; }
    StoredAnswers Answers() const
    {
        return {FWorkflowState, FServiceResult, FQueryWorkflowState, FQueryServiceResult};
    }

  protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    // Closing during a call cancels it first and waits for its end.
    void closeEvent(QCloseEvent *event) override;

  private:
    // The history dock, its button and the profile chooser (ufmMainHistory.cpp).
    void CreateHistoryControls();
    // "Előzmények" pressed or released: the dock shown (the window widened
    // for it) or hidden.
    void ShowHistoryPanel(bool show);
    // "Előzmények" is the Tab stop after "Elküld", the profile chooser the
    // one after the signature row.
    void SetUpHistoryKeyboard();
    void ListProfiles();
    std::unique_ptr<QSettings> Settings() const;
    void RestoreWindowState();
    void SaveWindowState();
    // What a send's history entry needs from before its call.
    struct HistoryCall {
        bool direct;
        TTransactionKind kind;
        NameValueList inputs;
        const void *answerBefore; // the stored answer of the road before the call
    };
    HistoryCall BeginHistoryCall();
    // Told by RunCall how its call ended.
    void NoteCallEnded(std::chrono::milliseconds took, const std::exception_ptr &failure,
                       bool cancelled);
    void RecordInHistory(const HistoryCall &call);

    // The controls, their captions, sizes and default states (ufmMainDesign.cpp).
    void CreateControls();
    QWidget *CreateTopPanel(QWidget *parent);
    QWidget *CreateBottomPanel(QWidget *parent);
    void CreateTransactionTab(TTransactionKind kind);
    void CreatePeriodControls(QWidget *dataPage);
    // Adds the page of two panes named <prefix><left> and <prefix><right>; a
    // SOAP page's panes are editable and its request pane copies as curl.
    std::pair<QPlainTextEdit *, QPlainTextEdit *>
    CreatePanePage(QTabWidget *pages, const char *caption, const char *prefix, const char *pageName,
                   const char *leftName, const char *rightName, bool soap);

    // Mnemonics, Ctrl+Enter and the Tab order (ufmMainKeyboard.cpp).
    void SetUpKeyboard();

    // Creation, showing, tabs, signing, pings (ufmMain.cpp).
    void ConnectHandlers();
    // Runs a handler as the application does: a failure shows its message.
    void RunGuarded(const std::function<void()> &handler);
    // The failure's message in the box titled "Hiba!".
    void ShowFailure(const std::exception &failure);
    void SetStatusText(int panel, const QString &text);
    // A call's progress text, painted at once, before the call starts.
    void ShowCallProgress(std::string_view text);

    // The exchange panel (ufmMainStatus.cpp): emptied when a send or a ping
    // starts and when the user goes to another tab, then the seconds of a call,
    // its time and size, "demó" for a demo answer. A call that goes to a
    // server while demo mode is on says so there.
    void ClearExchangePanel();
    void ShowExchangeText(const QString &text);
    void ShowDemoAnswer();
    // A success entry the log refused: the panel says so at every send, a box
    // once a run, naming the file and the reason.
    void ReportUnloggedSuccess(const std::string &reason);
    void PingFailed(const std::exception &failure);
    TTransactionKind CurrentKind() const;
    void SetLabeledVisible(QLineEdit *edit, bool visible);
    // Makes a tab active by code and runs the tab-change step for it.
    void ActivateTab(QWidget *sheet);
    // The rule of the tab change and of the inner-page change.
    void EnableSignatureButton();
    // Fills the certificate chooser from the database, once per run; until
    // then it is empty. HasCertificates fills it first.
    void ListCertificates();
    bool HasCertificates();

    // The send in its three steps (ufmMainSend.cpp): before the call, the call
    // (StartTransaction), after the call (ShowTransactionAnswer).
    void PrepareSend();
    void OfferPaymentPage();
    void EmptyAnswer();
    // A fresh capturing transport on the proxy of the chosen road, at its address.
    void PrepareProxy(bool direct);
    void StartDirect();
    void StartIndirect();
    // The call of a send. A payment's call that ends without an answer after
    // its request went out (cancelled, timed out, cut off) fails saying that
    // the bank may have registered it, and remembers its identifier.
    void RunTransactionCall(THTTPRIO &proxy, const THTTPReqRespLogger *capture,
                            const std::function<void()> &call);
    // A failed call of a send: the road's panes show what went and came, and
    // the box tells the failure; a payment the bank may have registered
    // offers its query.
    void CallFailed(const CallFailure &failure, bool direct);
    // "Lekérdezés": the query tab with the identifier in its input, nothing sent.
    void PrepareQueryOf(const std::string &transactionId);
    // A failure that ends a send or a paging click: the status text and the box.
    void OperationFailed(const std::exception &failure);
    void AddStartedPayment(QTreeWidget *list, const std::string &transactionId);
    bool QueryTabActive() const;
    void ShowWorkflowAnswer(int index, bool queryTab);
    void ShowServiceAnswer(int index, bool queryTab);
    // The raw request and response the transport of a road captured, on the
    // current tab's panes of that road, and the record of what they show.
    void ShowRoadExchange(bool direct);
    void ShowExchange(const THTTPReqRespLogger *capture, QPlainTextEdit *request,
                      QPlainTextEdit *response, Exchange &shown, const CallFailure *failure);
    void ShowPagingPosition(int index, std::size_t count, bool backEnabled);

    // One service call through proxy on a worker thread (ufmMainCall.cpp). The
    // window's thread meanwhile paints, counts the seconds and takes "Mégse"
    // and Escape; the rest of the window takes no input. The call's failure
    // comes back here; a cancelled call fails as CallFailure with
    // CallCancelledText. Afterwards the exchange panel tells the time and bytes.
    void RunCall(THTTPRIO &proxy, const std::function<void()> &call);
    void ShowCallUnderWay(bool underWay);

    // The panes' context menu and whose exchange a pane or page shows (ufmMainPanes.cpp).
    void ShowPaneMenu(QPlainTextEdit *pane, const QPoint &at, QAction *curl, QAction *save);
    struct ExchangePlace {
        TTransactionKind kind;
        bool direct;
    };
    ExchangePlace ExchangePlaceOf(const QObject *paneOrPage) const;

    // The called-up controls (ufmMainPickers.cpp).
    void ConnectCalledUpControls();
    void OpenInputPicker(TTransactionKind kind);
    void OpenStartedList(QTreeWidget *list, const QRect &valueCell);
    // Tab out of a called-up control goes on to the grid's next value, Shift+Tab
    // back to the value it was called up for.
    void ReturnToGrid(NameValueGrid *grid, Qt::FocusReason reason);
    void PickStartedTransaction(QTreeWidget *list, NameValueGrid *grid);
    struct PeriodPickers {
        CheckedDatePicker *Day;
        QTimeEdit *Time;
    };
    std::optional<PeriodPickers> PeriodPickersOf(InputPicker picker) const;

    WindowHooks FHooks;
    std::vector<std::string> FIniPaths;
    std::vector<std::string> FArguments;
    bool FShown = false;

    ConfigValues FConfig;
    std::optional<TInputXml> FInputXml;
    THTTPRIO rioMwAccess;
    THTTPRIO rioShopClient;
    // Given to both proxies' transports; set by "Mégse", Escape and a close.
    CallCancel FCallCancel;
    bool FCallUnderWay = false;
    // The window was closed during a call: the call's end shows no box.
    bool FClosedDuringCall = false;
    // The worker of the call under way, for a close to wait for.
    QThread *FCallThread = nullptr;
    QPointer<QWidget> FFocusBeforeCall;
    // A protected database asks for its password once per run.
    SigningSession FSigning;
    bool FCertificatesListed = false;
    bool FListCertificatesAfterPaint = false;
    // The status text that names the characters the payment page's address
    // cannot carry; it goes when they do.
    QString FAddressNote;
    // The capturing transports the proxies own; none before the first send.
    const THTTPReqRespLogger *FMwAccessCapture = nullptr;
    const THTTPReqRespLogger *FShopClientCapture = nullptr;
    // How the last call of each road failed (0 indirect, 1 direct); none after a success.
    std::array<std::optional<CallFailure>, 2> FFailedCall;
    // The payment of the send under way that the bank may have registered
    // without an answer, and the one whose query the user asked for.
    std::optional<std::string> FUnsettledPayment;
    std::optional<std::string> FQueryAfterSend;
    bool FUnloggedSuccessReported = false;
    TransactionLog FLog;

    std::shared_ptr<const WorkflowState> FWorkflowState;
    std::shared_ptr<const ServiceResult> FServiceResult;
    std::shared_ptr<const WorkflowState> FQueryWorkflowState;
    std::shared_ptr<const ServiceResult> FQueryServiceResult;
    WorkflowAnswerCache FAnswerCache;
    PaneTexts FPaneTexts;
    // What each tab's panes show of the last exchange on each road.
    std::array<Exchange, TransactionKindCount> FDirectExchanges;
    std::array<Exchange, TransactionKindCount> FIndirectExchanges;
    // The "Formázott" check box of every xml page.
    std::vector<QCheckBox *> FFormattedBoxes;

    // The history, the profiles and the remembered state (ufmMainHistory.cpp).
    history::HistoryRecorder FHistoryRecorder;
    std::string FProfilesFolder;
    std::string FSettingsPath;
    struct LastCall {
        std::chrono::milliseconds took{0};
        bool cancelled = false;
        std::optional<std::string> failure;
    } FLastCall;
    HistoryPanel *FHistoryPanel = nullptr;
    QDockWidget *dckHistory = nullptr;
    QPushButton *btnHistory = nullptr;
    QLabel *lblProfile = nullptr;
    QComboBox *cmbProfile = nullptr;

    std::array<TabControls, TransactionKindCount> FTabs;
    const TabControls *FCurrent = nullptr;

    QWidget *pnlTop = nullptr;
    QLabel *Label1 = nullptr;
    QRadioButton *rdbCallMWAccess = nullptr;
    QRadioButton *rdbCallKosarixService = nullptr;
    QFrame *Bevel1 = nullptr;
    QLineEdit *edtShopClientUrl = nullptr;
    QPushButton *btnKosarixClientPing = nullptr;
    QLineEdit *edtMWAccessUrl = nullptr;
    QPushButton *btnMWAccessPing = nullptr;
    QLineEdit *edtCustomerWebPage = nullptr;
    QCheckBox *chkAutoLoadWebInput = nullptr;
    QPushButton *btnLoadWebInput = nullptr;
    QTabWidget *pgcKosarixTranzakciok = nullptr;
    QWidget *pnlBottom = nullptr;
    QComboBox *cmbCertificaties = nullptr;
    QPushButton *btnGenerateSignature = nullptr;
    QPushButton *btnSend = nullptr;
    // The certificate chooser and the signing button, whose enablement has rules of its own.
    QWidget *FSignatureRow = nullptr;
    QStatusBar *stbMain = nullptr;
    std::array<QLabel *, 3> FStatusPanels{};
    // Shown only while a call is under way: a busy bar in the status bar, and
    // beside "Elküld" the way to abort it.
    QProgressBar *prgMain = nullptr;
    QPushButton *btnCancelCall = nullptr;

    // Called up over the input grids of the query, closing and crediting tabs.
    QTreeWidget *lstInditottTranzakciok = nullptr;
    QTreeWidget *lstInditottKetlepcsosTranzakciok = nullptr;
    QTreeWidget *lstJovairhatoTranz = nullptr;
    CheckedDatePicker *pckIdoszakElejeNap = nullptr;
    QTimeEdit *pckIdoszakElejeOra = nullptr;
    CheckedDatePicker *pckIdoszakVegeNap = nullptr;
    QTimeEdit *pckIdoszakVegeOra = nullptr;
    // Paging through the records of a query answer.
    QPushButton *btnTranDataOutputPrev = nullptr;
    QLabel *lblTranDataOutputIndex = nullptr;
    QPushButton *btnTranDataOutputNext = nullptr;
};

} // namespace zkt::ui
