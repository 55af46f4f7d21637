#include "ui/ufmMain.h"

#include "core/CodePage.h"
#include "core/Error.h"
#include "services/uKosarixClient.h"
#include "services/uMWAccess.h"
#include "signature/uDigitalSignature.h"
#include "transaction/PaymentPage.h"
#include "transaction/StartDocument.h"
#include "transaction/StatusTexts.h"
#include "ui/Captions.h"
#include "ui/CheckedDatePicker.h"
#include "ui/HistoryCaptions.h"
#include "ui/NameValueGrid.h"
#include "ui/QtText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include <utility>

namespace zkt::ui {

TfmMain::TfmMain(MainWindowSetup setup, QWidget *parent)
    : QMainWindow(parent), FHooks(WithRealHooks(std::move(setup.Hooks))),
      FIniPaths(std::move(setup.IniPaths)), FArguments(std::move(setup.Arguments)),
      rioMwAccess(MWAccessFaultTypes()), FCallCancel(CallCancelledText),
      FSigning([this](std::string_view tokenName) { return FHooks.AskPassword(tokenName); }),
      FLog(std::move(setup.TransactionLogPath)), FProfilesFolder(std::move(setup.ProfilesFolder)),
      FSettingsPath(std::move(setup.SettingsPath))
{
    TransportSettings settings;
    settings.cancel = &FCallCancel;
    for (THTTPRIO *proxy : {&rioMwAccess, &rioShopClient})
        proxy->SetTransportSettings(settings);
    if (!setup.HistoryPath.empty())
        FHistoryRecorder = history::HistoryRecorder(
            setup.HistoryPath, history::KeepFromIni(FIniPaths), [this](const std::string &text) {
                SetStatusText(StatusMessagePanel,
                              QString(HistoryUnwrittenText).arg(ToQString(text)));
            });
    CreateControls();
    CreateHistoryControls();
    ConnectHandlers();
    SetUpKeyboard();
    SetUpHistoryKeyboard();
    FormCreate();
    ListProfiles();
    RestoreWindowState();
}

TfmMain::~TfmMain() = default;

void TfmMain::ConnectHandlers()
{
    for (QRadioButton *button : {rdbCallMWAccess, rdbCallKosarixService})
        connect(button, &QRadioButton::toggled, this, [this, button](bool checked) {
            if (checked)
                rdbCallModeClick(button);
        });
    connect(pgcKosarixTranzakciok, &QTabWidget::currentChanged, this, [this] {
        // The exchange panel told of a call of the tab the user left.
        ClearExchangePanel();
        bool allowChange = true;
        pgcKosarixTranzakciokChanging(pgcKosarixTranzakciok, allowChange);
        pgcKosarixTranzakciokChange(pgcKosarixTranzakciok);
    });
    for (const TabControls &tab : FTabs)
        connect(tab.Pages, &QTabWidget::currentChanged, this,
                [this, pages = tab.Pages] { RunGuarded([&] { pgcWf3Change(pages); }); });
    connect(btnGenerateSignature, &QPushButton::clicked, this,
            [this] { RunGuarded([&] { btnGenerateSignatureClick(btnGenerateSignature); }); });
    connect(FTabs[tkThreePartyPayment].Input, &NameValueGrid::StringsChange, this,
            [this] { lstWf3TranDataInputStringsChange(FTabs[tkThreePartyPayment].Input); });
    connect(btnLoadWebInput, &QPushButton::clicked, this,
            [this] { btnLoadWebInputClick(btnLoadWebInput); });
    connect(btnKosarixClientPing, &QPushButton::clicked, this,
            [this] { btnKosarixClientPingClick(btnKosarixClientPing); });
    connect(btnMWAccessPing, &QPushButton::clicked, this,
            [this] { btnMWAccessPingClick(btnMWAccessPing); });
    connect(btnSend, &QPushButton::clicked, this, [this] { btnSendClick(btnSend); });
    connect(btnCancelCall, &QPushButton::clicked, this,
            [this] { btnCancelCallClick(btnCancelCall); });
    for (QPushButton *button : {btnTranDataOutputPrev, btnTranDataOutputNext})
        connect(button, &QPushButton::clicked, this,
                [this, button] { ShowTransactionAnswer(button); });
    ConnectCalledUpControls();
}

void TfmMain::RunGuarded(const std::function<void()> &handler)
{
    // Qt lets no exception cross its event loop: show it as the application would.
    try {
        handler();
    } catch (const std::exception &failure) {
        FHooks.ShowMessage(ToQString(failure.what()), ApplicationTitle);
    }
}

void TfmMain::ShowFailure(const std::exception &failure)
{
    // Nobody is there to read a box after the window closed during a call.
    if (FClosedDuringCall)
        return;
    FHooks.ShowMessage(ToQString(failure.what()), ErrorCaption);
}

void TfmMain::FormCreate()
{
    // The direct road answers from the demo files; the title says so wherever the window is.
    if (IsDemoMode(FArguments))
        setWindowTitle(QString(WindowCaption) + DemoTitleSuffix);
    std::optional<ConfigValues> config;
    try {
        config = FindConfigFile(FIniPaths);
    } catch (const std::exception &failure) {
        // A file that is there but cannot be read is as good as none, and says why.
        ShowFailure(failure);
        return;
    }
    if (!config) {
        // The places looked at stand under the box's own text, one a line.
        std::string text = IniMissingText;
        text += "\n";
        for (const std::string &path : FIniPaths)
            text += "\n" + path;
        FHooks.ShowMessage(ToQString(text), ErrorCaption);
        return;
    }
    FConfig = *config;
    rdbCallKosarixService->setEnabled(!IsDemoMode(FArguments));
}

void TfmMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    FClosedDuringCall = false;
    if (!FShown) {
        FShown = true;
        FormShow();
    }
}

void TfmMain::paintEvent(QPaintEvent *event)
{
    QMainWindow::paintEvent(event);
    // Next in the event loop, once the first paint is on the screen; a window
    // closed by then (a start that quits at once) opens no database.
    if (std::exchange(FListCertificatesAfterPaint, false))
        QTimer::singleShot(0, this, [this] {
            if (isVisible())
                ListCertificates();
        });
}

void TfmMain::FormShow()
{
    edtShopClientUrl->setText(ToQString(FConfig.FShopServerAddress + FConfig.FShopServerContext));
    edtMWAccessUrl->setText(ToQString(FConfig.FBankServerAddress + FConfig.FBankServerContext));
    edtCustomerWebPage->setText(ToQString(FConfig.FWebCustomerUrl));

    // The certificate list is filled after the first paint (paintEvent), so
    // that opening the database does not hold up the window; whatever reads
    // the list before that fills it at once. The signing button is left
    // alone: the call-mode and tab-change steps below set it, as they did
    // after a list filled here.
    FListCertificatesAfterPaint = true;

    pgcKosarixTranzakciokChange(this);
    FTabs[tkTransactionQuery].Input->SetEditButton("idoszakEleje");
    FTabs[tkTransactionQuery].Input->SetEditButton("idoszakVege");
    // Today's date; the time of day stays as the design set it.
    for (CheckedDatePicker *picker : {pckIdoszakElejeNap, pckIdoszakVegeNap})
        picker->SetDateTime(QDateTime(QDate::currentDate(), picker->DateTime().time()));
    for (TTransactionKind kind :
         {tkThreePartyPayment, tkTwoPartyPayment, tkPaymentClosing, tkPaymentCrediting})
        FTabs[kind].Input->SetEditButton(IdentifierRowName);
    rdbCallModeClick(this);
    pgcKosarixTranzakciokChange(this);
}

void TfmMain::ListCertificates()
{
    if (FCertificatesListed)
        return;
    FCertificatesListed = true;
    cmbCertificaties->clear();
    try {
        for (const std::string &name : FSigning.CertificateNames())
            cmbCertificaties->addItem(ToQString(name));
    } catch (const Error &) {
        // A database that cannot be opened offers no certificate, as an empty one.
    }
    if (cmbCertificaties->count() > 0)
        cmbCertificaties->setCurrentIndex(0);
}

bool TfmMain::HasCertificates()
{
    ListCertificates();
    return cmbCertificaties->count() > 0;
}

bool TfmMain::DirectMode() const
{
    return rdbCallMWAccess->isChecked();
}

void TfmMain::rdbCallModeClick(QObject *)
{
    const bool direct = DirectMode();
    // The crediting tab goes through here too, but its pages are always offered.
    for (TTransactionKind kind : AllTransactionKinds) {
        QTabWidget *pages = FTabs[kind].Pages;
        // Hiding the open page makes the page control open a neighbour: that is
        // no page change of the user's, so the start document is not rebuilt.
        const QSignalBlocker blocker(pages);
        // Shown first, so that a neighbour is there to move to.
        for (int page : {ipKosarixService, ipWfXml, ipMWAccess})
            if (InnerPageOffered(kind, static_cast<InnerPage>(page), direct))
                pages->setTabVisible(page, true);
        for (int page : {ipKosarixService, ipWfXml, ipMWAccess})
            if (!InnerPageOffered(kind, static_cast<InnerPage>(page), direct))
                pages->setTabVisible(page, false);
    }
    cmbCertificaties->setEnabled(direct);
    btnGenerateSignature->setEnabled(direct && HasCertificates());
    SetLabeledVisible(edtShopClientUrl, !direct);
    btnKosarixClientPing->setVisible(!direct);
    SetLabeledVisible(edtMWAccessUrl, direct);
    btnMWAccessPing->setVisible(direct);
}

void TfmMain::pgcKosarixTranzakciokChanging(QObject *, bool &AllowChange)
{
    AllowChange = true;
}

void TfmMain::pgcKosarixTranzakciokChange(QObject *)
{
    const int kind = pgcKosarixTranzakciok->currentWidget()->property("Tag").toInt();
    FCurrent = &FTabs[static_cast<std::size_t>(kind)];

    const bool threeParty = FCurrent->Kind == tkThreePartyPayment;
    SetLabeledVisible(edtCustomerWebPage, threeParty);
    chkAutoLoadWebInput->setVisible(!edtCustomerWebPage->isHidden());
    btnLoadWebInput->setVisible(threeParty);
    EnableSignatureButton();
}

TTransactionKind TfmMain::CurrentKind() const
{
    return FCurrent->Kind;
}

void TfmMain::ActivateTab(QWidget *sheet)
{
    {
        // Activating a tab by code runs no tab-change step by itself.
        const QSignalBlocker blocker(pgcKosarixTranzakciok);
        pgcKosarixTranzakciok->setCurrentWidget(sheet);
    }
    pgcKosarixTranzakciokChange(pgcKosarixTranzakciok);
}

void TfmMain::EnableSignatureButton()
{
    btnGenerateSignature->setEnabled(
        SignatureButtonEnabled(FCurrent->Pages->currentIndex() == ipData, DirectMode()));
}

void TfmMain::pgcWf3Change(QObject *Sender)
{
    if (!FCurrent)
        return;
    EnableSignatureButton();
    FInputXml.emplace(BuildStartDocument(CurrentKind(), FCurrent->Input->Strings()));
    if (Sender != btnGenerateSignature)
        btnGenerateSignatureClick(Sender);
}

void TfmMain::btnGenerateSignatureClick(QObject *Sender)
{
    if (!HasCertificates() || !FCurrent)
        return;
    const bool fromButton = Sender == btnGenerateSignature;
    if (fromButton)
        pgcWf3Change(Sender);
    SignStartDocument(*FInputXml, CurrentKind(), cmbCertificaties->currentText().toStdString(),
                      [this](std::string_view name, std::string_view text) {
                          return FSigning.SignText(name, text);
                      });
    FPaneTexts.Show(FCurrent->WfXmlInput, FInputXml->Text(), StartDocumentPaneText);
    if (fromButton) {
        const QSignalBlocker blocker(FCurrent->Pages);
        FCurrent->Pages->setCurrentIndex(ipWfXml);
        btnGenerateSignature->setEnabled(false);
    }
}

void TfmMain::lstWf3TranDataInputStringsChange(QObject *)
{
    const PaymentPageAddress page = ComposePaymentPageAddress(
        FConfig.FWebCustomerUrl, FTabs[tkThreePartyPayment].Input->Strings());
    edtCustomerWebPage->setText(ToQString(page.address));
    // This runs at every keystroke: no box, and the note goes once the
    // inputs are clean, leaving any other status text alone.
    QStringList replaced;
    for (const std::string &character : page.replaced)
        replaced << ToQString(DescribeCharacter(character));
    const QString note = replaced.isEmpty()
                             ? QString()
                             : QString(AddressCharacterReplacedText).arg(replaced.join(", "));
    if (!note.isEmpty())
        SetStatusText(StatusMessagePanel, note);
    else if (StatusText(StatusMessagePanel) == FAddressNote)
        SetStatusText(StatusMessagePanel, {});
    FAddressNote = note;
}

void TfmMain::OpenInDefaultBrowser(const QString &address)
{
    if (!IsWebAddress(address.toStdString())) {
        SetStatusText(StatusMessagePanel, NotWebAddressText);
        return;
    }
    const QString browser = QStandardPaths::findExecutable(BrowserProgram);
    if (browser.isEmpty()) {
        FHooks.ShowMessage(NoBrowserText, ApplicationTitle);
        return;
    }
    // The address is one argument, never part of a shell line. The window goes
    // on at once; a browser that fails says so when it does.
    FHooks.StartProgram(
        browser, {address},
        [window = QPointer<TfmMain>(this), browser, address](const ProgramOutcome &outcome) {
            if (window && !outcome.Succeeded())
                window->BrowserFailed(browser, address, outcome);
        });
}

void TfmMain::BrowserFailed(const QString &command, const QString &address,
                            const ProgramOutcome &outcome)
{
    // The user can still paste the address into a browser of their own.
    FHooks.SetClipboardText(address);
    const QString text = !outcome.startFailure.isEmpty()
                             ? QString(BrowserNotStartedText).arg(command, outcome.startFailure)
                         : outcome.signal != 0
                             ? QString(BrowserKilledText).arg(command).arg(outcome.signal)
                             : QString(BrowserFailedText).arg(command).arg(outcome.exitStatus);
    FHooks.ShowMessage(text, ErrorCaption);
}

void TfmMain::btnLoadWebInputClick(QObject *)
{
    OpenInDefaultBrowser(edtCustomerWebPage->text());
}

void TfmMain::btnKosarixClientPingClick(QObject *)
{
    if (FCallUnderWay)
        return;
    ClearExchangePanel();
    try {
        FHooks.SetWaitCursor(true);
        ShowCallProgress(KosarixPingRunningText);
        rioShopClient.SetURL(edtShopClientUrl->text().toStdString());
        RunCall(rioShopClient, [this] { KosarixService(rioShopClient).ping(); });
        SetStatusText(StatusMessagePanel, ToQString(KosarixPingSucceededText));
        btnLoadWebInput->setEnabled(true);
        FHooks.SetWaitCursor(false);
    } catch (const std::exception &failure) {
        PingFailed(failure);
    }
}

void TfmMain::btnMWAccessPingClick(QObject *)
{
    if (FCallUnderWay)
        return;
    ClearExchangePanel();
    try {
        // The design sets the address first here, unlike the merchant ping: an
        // unusable address fails before the progress text shows.
        rioMwAccess.SetURL(edtMWAccessUrl->text().toStdString());
        FHooks.SetWaitCursor(true);
        ShowCallProgress(MWAccessPingRunningText);
        RunCall(rioMwAccess, [this] { MWAccessService(rioMwAccess).ping(); });
        SetStatusText(StatusMessagePanel, ToQString(MWAccessPingSucceededText));
        FHooks.SetWaitCursor(false);
    } catch (const std::exception &failure) {
        PingFailed(failure);
    }
}

void TfmMain::PingFailed(const std::exception &failure)
{
    FHooks.SetWaitCursor(false);
    SetStatusText(StatusMessagePanel, ToQString(PingFailedText));
    btnLoadWebInput->setEnabled(false);
    ShowFailure(failure);
}

void TfmMain::SetLabeledVisible(QLineEdit *edit, bool visible)
{
    edit->setVisible(visible);
    if (auto *label = qobject_cast<QWidget *>(edit->property("label").value<QObject *>()))
        label->setVisible(visible);
}

} // namespace zkt::ui
