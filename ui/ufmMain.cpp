#include "ui/ufmMain.h"

#include "core/Error.h"
#include "core/Text.h"
#include "services/uKosarixClient.h"
#include "services/uMWAccess.h"
#include "signature/uDigitalSignature.h"
#include "transaction/AnswerRows.h"
#include "transaction/InputReading.h"
#include "transaction/PaymentPage.h"
#include "transaction/StartDocument.h"
#include "transaction/StartedPayments.h"
#include "transaction/StatusTexts.h"
#include "ui/CalledUpWatcher.h"
#include "ui/Captions.h"
#include "ui/DateTimePicker.h"
#include "ui/NameValueGrid.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStringDecoder>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeWidget>

namespace zkt::ui {

namespace {

QString ToQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The start document as the pane shows it: its ISO-8859-2 bytes decoded, one
// line per line of the document.
QString DocumentText(const TInputXml &document)
{
    QStringDecoder decoder("ISO-8859-2");
    QString text = decoder(QByteArray::fromStdString(document.Text()));
    return text.remove('\r');
}

// A raw SOAP text for its pane: UTF-8 unless its declaration names another
// encoding that is known; any other bytes one character each.
QString RawXmlText(const std::string &bytes)
{
    if (IsValidUtf8(bytes))
        return ToQString(bytes);
    const QByteArray raw = QByteArray::fromStdString(bytes);
    static const QRegularExpression declared(R"(^\s*<\?xml[^>]*encoding\s*=\s*["']([^"']+)["'])");
    if (const auto match = declared.match(QString::fromLatin1(raw.left(200))); match.hasMatch()) {
        QStringDecoder decoder(match.captured(1).toLatin1().constData());
        if (decoder.isValid())
            return decoder(raw);
    }
    return QString::fromLatin1(raw);
}

// The answer document's lines as the answer pane shows them.
QString AnswerPaneText(const std::string &text)
{
    return ToQString(text).remove('\r');
}

void ShowMessages(QTreeWidget *list, const std::vector<std::string> &codes)
{
    list->clear();
    for (const std::string &code : codes)
        list->addTopLevelItem(new QTreeWidgetItem({ToQString(code)}));
}

} // namespace

TfmMain::TfmMain(TMainWindowSetup setup, QWidget *parent)
    : QMainWindow(parent), FHooks(WithRealHooks(std::move(setup.Hooks))),
      FIniPath(std::move(setup.IniPath)), FArguments(std::move(setup.Arguments)),
      rioMwAccess(MWAccessFaultTypes()), FLog(std::move(setup.TransactionLogPath))
{
    CreateControls();
    ConnectHandlers();
    FormCreate();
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
        bool allowChange = true;
        pgcKosarixTranzakciokChanging(pgcKosarixTranzakciok, allowChange);
        pgcKosarixTranzakciokChange(pgcKosarixTranzakciok);
    });
    for (const TTransactionTab &tab : FTabs)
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
    for (QPushButton *button : {btnTranDataOutputPrev, btnTranDataOutputNext})
        connect(button, &QPushButton::clicked, this,
                [this, button] { ShowTransactionAnswer(button); });
    ConnectCalledUpControls();
}

void TfmMain::ConnectCalledUpControls()
{
    using Handler = void (TfmMain::*)(QObject *);
    const struct {
        TTransactionKind kind;
        Handler editButton;
    } grids[] = {
        {tkThreePartyPayment, &TfmMain::lstWf3TranDataInputEditButtonClick},
        {tkTwoPartyPayment, &TfmMain::lstWf3TranDataInputEditButtonClick},
        {tkTransactionQuery, &TfmMain::lstTrLekTranDataInputEditButtonClick},
        {tkPaymentClosing, &TfmMain::lstKxfLezarasTranDataInputEditButtonClick},
        {tkPaymentCrediting, &TfmMain::lstFizJovairasTranDataInputEditButtonClick},
    };
    for (const auto &grid : grids)
        connect(FTabs[grid.kind].Input, &NameValueGrid::EditButtonClick, this,
                [this, grid, input = FTabs[grid.kind].Input] {
                    RunGuarded([&] { (this->*grid.editButton)(input); });
                });

    const struct {
        QTreeWidget *list;
        NameValueGrid *grid;
        Handler exit;
    } lists[] = {
        {lstInditottTranzakciok, FTabs[tkTransactionQuery].Input,
         &TfmMain::lstInditottTranzakciokExit},
        {lstInditottKetlepcsosTranzakciok, FTabs[tkPaymentClosing].Input,
         &TfmMain::lstInditottKetlepcsosTranzakciokExit},
        {lstJovairhatoTranz, FTabs[tkPaymentCrediting].Input, &TfmMain::lstJovairhatoTranzExit},
    };
    for (const auto &[list, grid, exit] : lists) {
        auto *watcher = new CalledUpWatcher(list, {list, list->viewport()});
        connect(watcher, &CalledUpWatcher::FocusLost, this,
                [this, list, exit] { (this->*exit)(list); });
        // Picked by a double click or Enter, or given up by Escape: the
        // grid's value editor has the focus again.
        const auto close = [this, list, grid, exit](bool pick) {
            if (list->isHidden())
                return;
            if (pick)
                (this->*exit)(list);
            else
                list->hide();
            grid->EditCurrentValue();
        };
        connect(watcher, &CalledUpWatcher::DoubleClicked, this, [close] { close(true); });
        connect(watcher, &CalledUpWatcher::KeyClose, this, close);
    }

    NameValueGrid *query = FTabs[tkTransactionQuery].Input;
    for (CheckedDatePicker *day : {pckIdoszakElejeNap, pckIdoszakVegeNap}) {
        connect(day, &CheckedDatePicker::Change, this, [this, day] { pckIdoszakNapChange(day); });
        auto *watcher = new CalledUpWatcher(day, {day->CheckBox(), day->Editor()});
        connect(watcher, &CalledUpWatcher::FocusLost, this, [this, day] { pckIdoszakExit(day); });
        // Leaving for the grid writes the pair's value, as any leaving does.
        connect(watcher, &CalledUpWatcher::KeyClose, query, &NameValueGrid::EditCurrentValue);
    }
    for (QTimeEdit *time : {pckIdoszakElejeOra, pckIdoszakVegeOra}) {
        connect(time, &QTimeEdit::timeChanged, this, [this, time] { pckIdoszakNapChange(time); });
        auto *watcher = new CalledUpWatcher(time, {time});
        connect(watcher, &CalledUpWatcher::FocusLost, this, [this, time] { pckIdoszakExit(time); });
        connect(watcher, &CalledUpWatcher::KeyClose, query, &NameValueGrid::EditCurrentValue);
    }
}

template <class Handler>
void TfmMain::RunGuarded(Handler handler)
{
    // Qt lets no exception cross its event loop: show it as the application would.
    try {
        handler();
    } catch (const std::exception &failure) {
        FHooks.ShowMessage(QString::fromStdString(failure.what()), ApplicationTitle);
    }
}

void TfmMain::FormCreate()
{
    std::optional<TConfigValues> config;
    try {
        config = ReadConfigFile(FIniPath);
    } catch (const std::exception &failure) {
        // A file that is there but cannot be read is as good as none, and says why.
        FHooks.ShowMessage(QString::fromStdString(failure.what()), ErrorCaption);
        return;
    }
    if (!config) {
        FHooks.ShowMessage(IniMissingText, ErrorCaption);
        return;
    }
    FConfig = *config;
    rdbCallKosarixService->setEnabled(!IsDemoMode(FArguments));
}

void TfmMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!FShown) {
        FShown = true;
        FormShow();
    }
}

void TfmMain::FormShow()
{
    edtShopClientUrl->setText(ToQString(FConfig.FShopServerAddress + FConfig.FShopServerContext));
    edtMWAccessUrl->setText(ToQString(FConfig.FBankServerAddress + FConfig.FBankServerContext));
    edtCustomerWebPage->setText(ToQString(FConfig.FWebCustomerUrl));

    cmbCertificaties->clear();
    try {
        for (const std::string &name : ListSigningCertificates())
            cmbCertificaties->addItem(ToQString(name));
    } catch (const Error &) {
        // A database that cannot be opened offers no certificate, as an empty one.
    }
    btnGenerateSignature->setEnabled(cmbCertificaties->count() > 0);
    if (cmbCertificaties->count() > 0)
        cmbCertificaties->setCurrentIndex(0);

    pgcKosarixTranzakciokChange(this);
    FTabs[tkTransactionQuery].Input->SetEditButton("idoszakEleje");
    FTabs[tkTransactionQuery].Input->SetEditButton("idoszakVege");
    // Today's date; the time of day stays as the design set it.
    for (CheckedDatePicker *picker : {pckIdoszakElejeNap, pckIdoszakVegeNap})
        picker->SetDateTime(QDateTime(QDate::currentDate(), picker->DateTime().time()));
    for (TTransactionKind kind :
         {tkThreePartyPayment, tkTwoPartyPayment, tkPaymentClosing, tkPaymentCrediting})
        FTabs[kind].Input->SetEditButton("tranz.azon");
    rdbCallModeClick(this);
    pgcKosarixTranzakciokChange(this);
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
            if (InnerPageOffered(kind, static_cast<TInnerPage>(page), direct))
                pages->setTabVisible(page, true);
        for (int page : {ipKosarixService, ipWfXml, ipMWAccess})
            if (!InnerPageOffered(kind, static_cast<TInnerPage>(page), direct))
                pages->setTabVisible(page, false);
    }
    cmbCertificaties->setEnabled(direct);
    btnGenerateSignature->setEnabled(direct && cmbCertificaties->count() > 0);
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
    btnGenerateSignature->setEnabled(
        SignatureButtonEnabled(FCurrent->Pages->currentIndex() == ipData, DirectMode()));
}

TTransactionKind TfmMain::CurrentKind() const
{
    return FCurrent->Kind;
}

void TfmMain::pgcWf3Change(QObject *Sender)
{
    if (!FCurrent)
        return;
    btnGenerateSignature->setEnabled(
        SignatureButtonEnabled(FCurrent->Pages->currentIndex() == ipData, DirectMode()));
    FInputXml.emplace(BuildStartDocument(CurrentKind(), FCurrent->Input->Strings()));
    if (Sender != btnGenerateSignature)
        btnGenerateSignatureClick(Sender);
}

void TfmMain::btnGenerateSignatureClick(QObject *Sender)
{
    if (cmbCertificaties->count() == 0 || !FCurrent)
        return;
    const bool fromButton = Sender == btnGenerateSignature;
    if (fromButton)
        pgcWf3Change(Sender);
    SignStartDocument(*FInputXml, CurrentKind(), cmbCertificaties->currentText().toStdString(),
                      FHooks.AskPassword);
    FCurrent->WfXmlInput->clear();
    FCurrent->WfXmlInput->setPlainText(DocumentText(*FInputXml));
    if (fromButton) {
        const QSignalBlocker blocker(FCurrent->Pages);
        FCurrent->Pages->setCurrentIndex(ipWfXml);
        btnGenerateSignature->setEnabled(false);
    }
}

void TfmMain::lstWf3TranDataInputStringsChange(QObject *)
{
    try {
        edtCustomerWebPage->setText(ToQString(CustomerPaymentPageAddress(
            FConfig.FWebCustomerUrl, FTabs[tkThreePartyPayment].Input->Strings())));
    } catch (const Error &failure) {
        // This runs at every keystroke: no box, and no address that is not the user's.
        edtCustomerWebPage->clear();
        SetStatusText(0, QString::fromStdString(failure.what()));
    }
}

void TfmMain::OpenInDefaultBrowser(const QString &address)
{
    const QString browser = QStandardPaths::findExecutable(BrowserProgram);
    if (browser.isEmpty()) {
        FHooks.ShowMessage(NoBrowserText, ApplicationTitle);
        return;
    }
    // The address is one argument, never part of a shell line; the outcome is not awaited.
    FHooks.StartProgram(browser, {address});
}

void TfmMain::btnLoadWebInputClick(QObject *)
{
    OpenInDefaultBrowser(edtCustomerWebPage->text());
}

void TfmMain::btnKosarixClientPingClick(QObject *)
{
    try {
        FHooks.SetWaitCursor(true);
        SetStatusText(0, ToQString(KosarixPingRunningText));
        stbMain->repaint(); // nothing else paints until the call returns
        rioShopClient.SetURL(edtShopClientUrl->text().toStdString());
        KosarixService(rioShopClient).ping();
        SetStatusText(0, ToQString(KosarixPingSucceededText));
        btnLoadWebInput->setEnabled(true);
        FHooks.SetWaitCursor(false);
    } catch (const std::exception &failure) {
        PingFailed(QString::fromStdString(failure.what()));
    }
}

void TfmMain::btnMWAccessPingClick(QObject *)
{
    try {
        rioMwAccess.SetURL(edtMWAccessUrl->text().toStdString());
        FHooks.SetWaitCursor(true);
        SetStatusText(0, ToQString(MWAccessPingRunningText));
        stbMain->repaint();
        MWAccessService(rioMwAccess).ping();
        SetStatusText(0, ToQString(MWAccessPingSucceededText));
        FHooks.SetWaitCursor(false);
    } catch (const std::exception &failure) {
        PingFailed(QString::fromStdString(failure.what()));
    }
}

void TfmMain::PingFailed(const QString &message)
{
    FHooks.SetWaitCursor(false);
    SetStatusText(0, ToQString(PingFailedText));
    btnLoadWebInput->setEnabled(false);
    FHooks.ShowMessage(message, ErrorCaption);
}

void TfmMain::btnSendClick(QObject *Sender)
{
    FHooks.SetWaitCursor(true);
    try {
        if (CurrentKind() == tkThreePartyPayment) {
            FHooks.SetClipboardText(edtCustomerWebPage->text());
            // The page opens even when a failed ping has disabled "Ugrás".
            if (chkAutoLoadWebInput->isChecked())
                btnLoadWebInputClick(btnLoadWebInput);
        }
        const bool direct = DirectMode();
        if (direct) {
            pgcWf3Change(FCurrent->Sheet);
            FCurrent->WfXmlOutput->clear();
            FCurrent->Messages->clear();
            NameValueList answer = FCurrent->Output->Strings();
            EmptyAnswerValues(answer);
            FCurrent->Output->SetValues(answer);
        }
        PrepareProxy(direct);
        StartTransaction();
        ShowTransactionAnswer(Sender);
    } catch (const std::exception &failure) {
        SetStatusText(0, ToQString(OperationFailedText));
        FHooks.ShowMessage(QString::fromStdString(failure.what()), ErrorCaption);
    }
    FHooks.SetWaitCursor(false);
}

void TfmMain::PrepareProxy(bool direct)
{
    THTTPRIO &proxy = direct ? rioMwAccess : rioShopClient;
    proxy.SetURL((direct ? edtMWAccessUrl : edtShopClientUrl)->text().toStdString());
    // A new transport per send: the raw panes show this send's exchange alone.
    (direct ? FMwAccessCapture : FShopClientCapture) = &InstallCapturingTransport(proxy);
}

void TfmMain::StartTransaction()
{
    if (IsPaymentKind(CurrentKind()))
        RememberStartedPayment();
    if (DirectMode())
        StartDirect();
    else
        StartIndirect();
}

void TfmMain::StartDirect()
{
    try {
        if (!FInputXml)
            throw Error("There is no start document to send.");
        MWAccessService service(rioMwAccess);
        const DirectRoadAnswerSource source{&service, IsDemoMode(FArguments),
                                            DemoFolder(FArguments, ExecutablePath())};
        FWorkflowState = StartWorkflowDirect(*FInputXml, source, FLog);
        if (QueryTabActive())
            FQueryWorkflowState = FWorkflowState;
    } catch (const CallFailure &failure) {
        // Logged already; a failure entry that could not be written goes on to the send.
        FHooks.ShowMessage(QString::fromStdString(failure.what()), ErrorCaption);
    }
}

void TfmMain::StartIndirect()
{
    try {
        KosarixService service(rioShopClient);
        FServiceResult = CallMerchantServer(CurrentKind(), FCurrent->Input->Strings(), service);
        if (QueryTabActive())
            FQueryServiceResult = FServiceResult;
    } catch (const CallFailure &failure) {
        FHooks.ShowMessage(QString::fromStdString(failure.what()), ErrorCaption);
    }
}

void TfmMain::RememberStartedPayment()
{
    const NameValueList inputs = FCurrent->Input->Strings();
    const std::string transactionId = ReadInput(inputs, "tranz.azon");
    AddStartedPayment(lstInditottTranzakciok, transactionId);
    AddStartedPayment(lstJovairhatoTranz, transactionId);
    FTabs[tkTransactionQuery].Input->SetEditButton("tranz.azon");
    if (IsTwoStagePayment(CurrentKind(), inputs)) {
        AddStartedPayment(lstInditottKetlepcsosTranzakciok, transactionId);
        FTabs[tkPaymentClosing].Input->SetEditButton("tranz.azon");
        FTabs[tkPaymentCrediting].Input->SetEditButton("tranz.azon");
    }
}

void TfmMain::AddStartedPayment(QTreeWidget *list, const std::string &transactionId)
{
    // Newest on top; the clock is read for every entry.
    list->insertTopLevelItem(
        0, new QTreeWidgetItem({ToQString(StartedPaymentCaption()), ToQString(transactionId)}));
}

bool TfmMain::QueryTabActive() const
{
    return FCurrent == &FTabs[tkTransactionQuery];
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

void TfmMain::lstWf3TranDataInputEditButtonClick(QObject *Sender)
{
    auto *grid = qobject_cast<NameValueGrid *>(Sender);
    if (!grid || grid->RowName(grid->Row()) != IdentifierRowName)
        return;
    const TTransactionTab &idGeneration = FTabs[tkTransactionIdGeneration];
    idGeneration.Input->SetValue(PosIdRowName, grid->Value(PosIdRowName));
    QWidget *previous = pgcKosarixTranzakciok->currentWidget();
    ActivateTab(idGeneration.Sheet);
    // The send reports its own failures; the shortcut goes on regardless.
    btnSendClick(grid);
    ActivateTab(previous);
    grid->SetValue(IdentifierRowName, idGeneration.Output->Value(IdentifierRowName));
}

void TfmMain::lstTrLekTranDataInputEditButtonClick(QObject *)
{
    OpenInputPicker(tkTransactionQuery);
}

void TfmMain::lstKxfLezarasTranDataInputEditButtonClick(QObject *)
{
    OpenInputPicker(tkPaymentClosing);
}

void TfmMain::lstFizJovairasTranDataInputEditButtonClick(QObject *)
{
    OpenInputPicker(tkPaymentCrediting);
}

void TfmMain::OpenInputPicker(TTransactionKind kind)
{
    NameValueGrid *grid = FTabs[kind].Input;
    const int row = grid->Row();
    const TInputPicker picker = InputPickerOfRow(kind, row);
    if (picker == TInputPicker::None)
        return;
    // The called-up controls lie on the data page, the grid inside its splitter.
    QWidget *page = FTabs[kind].Pages->widget(ipData);
    const QRect cell = grid->ValueCellRect(row);
    const QRect valueCell(grid->mapTo(page, cell.topLeft()), cell.size());
    if (picker == TInputPicker::StartedList) {
        QTreeWidget *list = kind == tkTransactionQuery ? lstInditottTranzakciok
                            : kind == tkPaymentClosing ? lstInditottKetlepcsosTranzakciok
                                                       : lstJovairhatoTranz;
        OpenStartedList(list, valueCell);
        return;
    }
    const TPeriodPickers pair = *PeriodPickersOf(picker);
    for (QWidget *control : {static_cast<QWidget *>(pair.Day), static_cast<QWidget *>(pair.Time)}) {
        control->move(control->x(), valueCell.top());
        control->show();
        control->raise();
    }
    pair.Day->setFocus(Qt::OtherFocusReason);
}

void TfmMain::OpenStartedList(QTreeWidget *list, const QRect &valueCell)
{
    if (list->topLevelItemCount() == 0)
        return;
    list->move(list->x(), valueCell.y() + valueCell.height() + 2);
    list->show();
    list->raise();
    list->setFocus(Qt::OtherFocusReason);
}

void TfmMain::lstInditottTranzakciokExit(QObject *)
{
    PickStartedTransaction(lstInditottTranzakciok, FTabs[tkTransactionQuery].Input);
}

void TfmMain::lstInditottKetlepcsosTranzakciokExit(QObject *)
{
    PickStartedTransaction(lstInditottKetlepcsosTranzakciok, FTabs[tkPaymentClosing].Input);
}

void TfmMain::lstJovairhatoTranzExit(QObject *)
{
    PickStartedTransaction(lstJovairhatoTranz, FTabs[tkPaymentCrediting].Input);
}

void TfmMain::PickStartedTransaction(QTreeWidget *list, NameValueGrid *grid)
{
    // Hiding the list takes the focus from it, which comes back here.
    if (list->isHidden())
        return;
    list->hide();
    const QList<QTreeWidgetItem *> selected = list->selectedItems();
    if (!selected.isEmpty())
        grid->SetRowValue(grid->Row(), selected.first()->text(1).toStdString());
}

std::optional<TfmMain::TPeriodPickers> TfmMain::PeriodPickersOf(TInputPicker picker) const
{
    if (picker == TInputPicker::PeriodStart)
        return TPeriodPickers{pckIdoszakElejeNap, pckIdoszakElejeOra};
    if (picker == TInputPicker::PeriodEnd)
        return TPeriodPickers{pckIdoszakVegeNap, pckIdoszakVegeOra};
    return std::nullopt;
}

void TfmMain::pckIdoszakNapChange(QObject *)
{
    NameValueGrid *grid = FTabs[tkTransactionQuery].Input;
    const int row = grid->Row();
    // The pair is the selected row's, whichever picker changed.
    const auto pair = PeriodPickersOf(InputPickerOfRow(tkTransactionQuery, row));
    if (!pair)
        return;
    const bool ticked = pair->Day->Checked();
    pair->Time->setEnabled(ticked);
    if (!ticked) {
        grid->SetRowValue(row, "");
        return;
    }
    const QDate date = pair->Day->DateTime().date();
    const QTime time = pair->Time->time();
    {
        const QSignalBlocker blocker(pair->Day);
        pair->Day->SetDateTime(QDateTime(date, time));
    }
    grid->SetRowValue(row, QueryPeriodValue({date.year(), date.month(), date.day(), time.hour(),
                                             time.minute(), time.second()}));
}

void TfmMain::pckIdoszakExit(QObject *Sender)
{
    pckIdoszakNapChange(Sender);
    const auto pair = PeriodPickersOf(
        InputPickerOfRow(tkTransactionQuery, FTabs[tkTransactionQuery].Input->Row()));
    if (!pair)
        return;
    const QWidget *focus = QApplication::focusWidget();
    const auto holds = [focus](const QWidget *picker) {
        return focus && (focus == picker || picker->isAncestorOf(focus));
    };
    if (!holds(pair->Day) && !holds(pair->Time)) {
        pair->Day->hide();
        pair->Time->hide();
    }
}

void TfmMain::ShowTransactionAnswer(QObject *Sender)
{
    int index = 0;
    if (Sender == btnTranDataOutputPrev || Sender == btnTranDataOutputNext) {
        FWorkflowState = FQueryWorkflowState;
        FServiceResult = FQueryServiceResult;
        index = Sender->property("Tag").toInt();
    }
    try {
        const bool queryTab = QueryTabActive();
        if (queryTab) {
            btnTranDataOutputPrev->setProperty("Tag", index - 1);
            btnTranDataOutputNext->setProperty("Tag", index + 1);
            btnTranDataOutputPrev->setEnabled(index - 1 >= 0);
        }
        if (DirectMode() && FWorkflowState)
            ShowWorkflowAnswer(index, queryTab);
        else if (!DirectMode() && FServiceResult)
            ShowServiceAnswer(index, queryTab);
    } catch (const std::exception &failure) {
        SetStatusText(0, ToQString(OperationFailedText));
        FHooks.ShowMessage(QString::fromStdString(failure.what()), ErrorCaption);
    }
    FHooks.SetWaitCursor(false);
}

void TfmMain::ShowWorkflowAnswer(int index, bool queryTab)
{
    try {
        const ParsedWorkflowAnswer &answer = FAnswerCache.Answer(FWorkflowState);
        FPaneTexts.Show(FCurrent->WfXmlOutput, answer.text, AnswerPaneText);
        ShowMessages(FCurrent->Messages, answer.document.Messages());
        NameValueList rows = FCurrent->Output->Strings();
        ShowAnswerRecord(answer.document, CurrentKind(), index, rows);
        FCurrent->Output->SetValues(rows);
        if (queryTab) {
            // Back only while the pending start document is a query's.
            const bool queryDocument =
                FInputXml && FInputXml->TemplateName() == TemplateNames[tkTransactionQuery];
            ShowPagingPosition(index, answer.document.Records().size(), index > 0 && queryDocument);
        }
    } catch (const std::exception &failure) {
        FHooks.ShowMessage(QString::fromStdString(failure.what()), ErrorCaption);
    }
    // Demo mode sends nothing, so the panes keep what they held.
    if (!IsDemoMode(FArguments))
        ShowExchange(FMwAccessCapture, FCurrent->SoapXmlInput, FCurrent->SoapXmlOutput);
}

void TfmMain::ShowServiceAnswer(int index, bool queryTab)
{
    try {
        const ServiceResultDisplay display =
            ShowServiceResult(*FServiceResult, CurrentKind(), index);
        const TTransactionTab &target = FTabs[display.target];
        ShowMessages(target.Messages, {display.message});
        NameValueList rows = target.Output->Strings();
        for (const auto &[name, value] : display.rows)
            SetRow(rows, name, value);
        target.Output->SetValues(rows);
    } catch (const std::exception &failure) {
        FHooks.ShowMessage(QString::fromStdString(failure.what()), ErrorCaption);
    }
    ShowExchange(FShopClientCapture, FCurrent->ServiceInput, FCurrent->ServiceOutput);
    if (queryTab) {
        const bool list = std::holds_alternative<KosarixFizetesAdatokLista>(*FServiceResult);
        ShowPagingPosition(index, ServiceResultRecordCount(*FServiceResult), list && index > 0);
    }
}

void TfmMain::ShowExchange(const THTTPReqRespLogger *capture, QPlainTextEdit *request,
                           QPlainTextEdit *response)
{
    FPaneTexts.Show(request, capture ? capture->RequestText() : std::string(), RawXmlText);
    FPaneTexts.Show(response, capture ? capture->ResponseText() : std::string(), RawXmlText);
}

void TfmMain::ShowPagingPosition(int index, std::size_t count, bool backEnabled)
{
    btnTranDataOutputPrev->setEnabled(backEnabled);
    lblTranDataOutputIndex->setText(ToQString(RecordPositionLabel(index, count)));
    btnTranDataOutputNext->setEnabled(static_cast<long long>(index) + 1 <
                                      static_cast<long long>(count));
}

QString TfmMain::StatusText(int panel) const
{
    return FStatusPanels.at(static_cast<std::size_t>(panel))->text();
}

void TfmMain::SetStatusText(int panel, const QString &text)
{
    FStatusPanels.at(static_cast<std::size_t>(panel))->setText(text);
}

void TfmMain::SetLabeledVisible(QLineEdit *edit, bool visible)
{
    edit->setVisible(visible);
    if (auto *label = qobject_cast<QWidget *>(edit->property("label").value<QObject *>()))
        label->setVisible(visible);
}

} // namespace zkt::ui
