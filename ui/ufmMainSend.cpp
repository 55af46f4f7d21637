// The send of the active tab's transaction by the chosen road, the stored
// answers it leaves, and their display with the paging of a query's records.

#include "ui/ufmMain.h"

#include "core/Error.h"
#include "services/uKosarixClient.h"
#include "services/uMWAccess.h"
#include "transaction/AnswerRows.h"
#include "transaction/InputReading.h"
#include "transaction/StartedPayments.h"
#include "transaction/StatusTexts.h"
#include "ui/Captions.h"
#include "ui/NameValueGrid.h"
#include "ui/QtText.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <utility>

namespace zkt::ui {

namespace {

// The kinds whose call moves money, or settles a payment that did.
bool MovesMoney(TTransactionKind kind)
{
    return kind == tkThreePartyPayment || kind == tkTwoPartyPayment || kind == tkPaymentClosing ||
           kind == tkPaymentCrediting;
}

void ShowMessages(QTreeWidget *list, const std::vector<std::string> &codes)
{
    list->clear();
    for (const std::string &code : codes)
        list->addTopLevelItem(new QTreeWidgetItem({ToQString(code)}));
}

} // namespace

void TfmMain::btnSendClick(QObject *Sender)
{
    if (FCallUnderWay)
        return;
    // The message panel keeps what it held (a ping's outcome, an earlier
    // failure); the exchange panel is this send's.
    ClearExchangePanel();
    FHooks.SetWaitCursor(true);
    try {
        PrepareSend();
        StartTransaction();
        ShowTransactionAnswer(Sender);
    } catch (const std::exception &failure) {
        OperationFailed(failure);
    }
    FHooks.SetWaitCursor(false);
    // Asked for in the failure's box; the send's answer went to its own tab first.
    if (const auto transactionId = std::exchange(FQueryAfterSend, std::nullopt))
        PrepareQueryOf(*transactionId);
}

void TfmMain::OperationFailed(const std::exception &failure)
{
    SetStatusText(StatusMessagePanel, ToQString(OperationFailedText));
    ShowFailure(failure);
}

void TfmMain::PrepareSend()
{
    if (CurrentKind() == tkThreePartyPayment)
        OfferPaymentPage();
    const bool direct = DirectMode();
    if (direct) {
        pgcWf3Change(FCurrent->Sheet);
        EmptyAnswer();
    }
    PrepareProxy(direct);
}

void TfmMain::OfferPaymentPage()
{
    // No configured page and no input change yet: the clipboard keeps what it
    // holds, and the browser step says the address cannot be opened.
    if (!edtCustomerWebPage->text().isEmpty())
        FHooks.SetClipboardText(edtCustomerWebPage->text());
    // The page opens even when a failed ping has disabled "Ugrás".
    if (chkAutoLoadWebInput->isChecked())
        btnLoadWebInputClick(btnLoadWebInput);
}

void TfmMain::EmptyAnswer()
{
    FCurrent->WfXmlOutput->clear();
    FDirectExchanges[CurrentKind()].answerDocument.clear();
    FCurrent->Messages->clear();
    NameValueList answer = FCurrent->Output->Strings();
    EmptyAnswerValues(answer);
    FCurrent->Output->SetValues(answer);
}

void TfmMain::PrepareProxy(bool direct)
{
    THTTPRIO &proxy = direct ? rioMwAccess : rioShopClient;
    proxy.SetURL((direct ? edtMWAccessUrl : edtShopClientUrl)->text().toStdString());
    // A new transport per send: the raw panes show this send's exchange alone.
    (direct ? FMwAccessCapture : FShopClientCapture) = &InstallCapturingTransport(proxy);
    FFailedCall[direct].reset();
}

void TfmMain::StartTransaction()
{
    if (IsPaymentKind(CurrentKind()))
        RememberStartedPayment();
    const HistoryCall call = BeginHistoryCall();
    if (DirectMode())
        StartDirect();
    else
        StartIndirect();
    RecordInHistory(call);
}

void TfmMain::StartDirect()
{
    try {
        if (!FInputXml)
            throw Error("There is no start document to send.");
        FDirectExchanges[CurrentKind()].startDocument = FInputXml->Text();
        MWAccessService service(rioMwAccess);
        const bool demo = IsDemoMode(FArguments);
        DirectRoadAnswerSource source{&service, demo, DemoFolder(FArguments, ExecutablePath()),
                                      [this](const std::function<void()> &call) {
                                          RunTransactionCall(rioMwAccess, FMwAccessCapture, call);
                                      }};
        source.keepAnswerText = true;
        DirectRoadStart start = StartAndReadWorkflowDirect(*FInputXml, source, FLog);
        FWorkflowState = std::move(start.state);
        if (start.answer)
            FAnswerCache.Keep(FWorkflowState, std::move(*start.answer),
                              std::move(start.answerText));
        if (QueryTabActive())
            FQueryWorkflowState = FWorkflowState;
        if (demo)
            ShowDemoAnswer();
        if (const auto &unlogged = FLog.SuccessEntryFailure())
            ReportUnloggedSuccess(*unlogged);
    } catch (const CallFailure &failure) {
        // Logged already; a failure entry that could not be written goes on to the send.
        CallFailed(failure, true);
    }
}

void TfmMain::StartIndirect()
{
    try {
        KosarixService service(rioShopClient);
        const TTransactionKind kind = CurrentKind();
        const NameValueList inputs = FCurrent->Input->Strings();
        std::shared_ptr<ServiceResult> result;
        RunTransactionCall(rioShopClient, FShopClientCapture,
                           [&] { result = CallMerchantServer(kind, inputs, service); });
        FServiceResult = std::move(result);
        if (QueryTabActive())
            FQueryServiceResult = FServiceResult;
    } catch (const CallFailure &failure) {
        CallFailed(failure, false);
    }
}

void TfmMain::RunTransactionCall(THTTPRIO &proxy, const THTTPReqRespLogger *capture,
                                 const std::function<void()> &call)
{
    FUnsettledPayment.reset();
    try {
        RunCall(proxy, call);
    } catch (const std::exception &failure) {
        // No answer to a request that went out: the bank may have taken the
        // payment all the same. A refused connection sent nothing, and an
        // answer of any kind (a fault, an HTTP error) says what became of it.
        if (!MovesMoney(CurrentKind()) || FailureClassOf(failure) != FailureClass::Connection ||
            !capture || !capture->RequestSent())
            throw;
        const std::string transactionId = FCurrent->Input->Value(IdentifierRowName);
        FUnsettledPayment = transactionId;
        const std::string cause = FCallCancel.IsCancelled() ? std::string(CallCancelledText)
                                                            : std::string(CallInterruptedText) +
                                                                  " (" + failure.what() + ").";
        throw CallFailure(
            cause + " " + QString(MayBeRegisteredText).arg(ToQString(transactionId)).toStdString(),
            FailureClass::Connection);
    }
}

void TfmMain::CallFailed(const CallFailure &failure, bool direct)
{
    // Demo mode sends nothing: its panes keep what they held.
    if (!(direct && IsDemoMode(FArguments))) {
        FFailedCall[direct] = failure;
        ShowRoadExchange(direct);
    }
    const auto transactionId = std::exchange(FUnsettledPayment, std::nullopt);
    if (!transactionId || FClosedDuringCall) {
        ShowFailure(failure);
        return;
    }
    if (FHooks.ShowMessageWithAction(ToQString(failure.what()), ErrorCaption, QueryActionCaption))
        FQueryAfterSend = transactionId;
}

void TfmMain::PrepareQueryOf(const std::string &transactionId)
{
    const TabControls &query = FTabs[tkTransactionQuery];
    query.Input->SetValue(IdentifierRowName, transactionId);
    ActivateTab(query.Sheet);
    query.Pages->setCurrentIndex(ipData);
}

void TfmMain::RememberStartedPayment()
{
    const NameValueList inputs = FCurrent->Input->Strings();
    const std::string transactionId = ReadInput(inputs, IdentifierRowName);
    AddStartedPayment(lstInditottTranzakciok, transactionId);
    AddStartedPayment(lstJovairhatoTranz, transactionId);
    FTabs[tkTransactionQuery].Input->SetEditButton(IdentifierRowName);
    if (IsTwoStagePayment(CurrentKind(), inputs)) {
        AddStartedPayment(lstInditottKetlepcsosTranzakciok, transactionId);
        FTabs[tkPaymentClosing].Input->SetEditButton(IdentifierRowName);
        FTabs[tkPaymentCrediting].Input->SetEditButton(IdentifierRowName);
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
        OperationFailed(failure);
    }
    FHooks.SetWaitCursor(false);
}

void TfmMain::ShowWorkflowAnswer(int index, bool queryTab)
{
    try {
        const ParsedWorkflowAnswer &answer = FAnswerCache.Answer(FWorkflowState);
        FPaneTexts.Show(FCurrent->WfXmlOutput, answer.text, AnswerPaneText);
        FDirectExchanges[CurrentKind()].answerDocument = answer.text;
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
        ShowFailure(failure);
    }
    // Demo mode sends nothing, so the panes keep what they held.
    if (!IsDemoMode(FArguments))
        ShowRoadExchange(true);
}

void TfmMain::ShowServiceAnswer(int index, bool queryTab)
{
    try {
        const ServiceResultDisplay display =
            ShowServiceResult(*FServiceResult, CurrentKind(), index);
        const TabControls &target = FTabs[display.target];
        ShowMessages(target.Messages, {display.message});
        NameValueList rows = target.Output->Strings();
        for (const auto &[name, value] : display.rows)
            SetRow(rows, name, value);
        target.Output->SetValues(rows);
    } catch (const std::exception &failure) {
        ShowFailure(failure);
    }
    ShowRoadExchange(false);
    if (queryTab) {
        const bool list = std::holds_alternative<KosarixFizetesAdatokLista>(*FServiceResult);
        ShowPagingPosition(index, ServiceResultRecordCount(*FServiceResult), list && index > 0);
    }
}

void TfmMain::ShowRoadExchange(bool direct)
{
    const CallFailure *failure = FFailedCall[direct] ? &*FFailedCall[direct] : nullptr;
    if (direct)
        ShowExchange(FMwAccessCapture, FCurrent->SoapXmlInput, FCurrent->SoapXmlOutput,
                     FDirectExchanges[CurrentKind()], failure);
    else
        ShowExchange(FShopClientCapture, FCurrent->ServiceInput, FCurrent->ServiceOutput,
                     FIndirectExchanges[CurrentKind()], failure);
}

void TfmMain::ShowExchange(const THTTPReqRespLogger *capture, QPlainTextEdit *request,
                           QPlainTextEdit *response, Exchange &shown, const CallFailure *failure)
{
    shown.url = capture ? capture->URL() : std::string();
    shown.soapRequest = capture ? capture->RequestText() : std::string();
    shown.soapResponse = capture ? capture->ResponseText() : std::string();
    // After a failure the panes tell what there is, whatever went before: why
    // no request went out, an HTTP error's status line over its body, or that
    // no answer came. What is saved or copied stays the bytes that travelled.
    std::string requestText = shown.soapRequest;
    std::string responseText = shown.soapResponse;
    if (failure) {
        if (requestText.empty() || !capture || !capture->RequestSent())
            requestText = QString(NoRequestSentText).arg(ToQString(failure->what())).toStdString();
        if (failure->Class() == FailureClass::HttpStatus && capture)
            responseText = capture->StatusLine() + "\n\n" + responseText;
        else if (responseText.empty())
            responseText = NoAnswerText;
    }
    FPaneTexts.Show(request, requestText, RawXmlPaneText);
    FPaneTexts.Show(response, responseText, RawXmlPaneText);
}

void TfmMain::ShowPagingPosition(int index, std::size_t count, bool backEnabled)
{
    btnTranDataOutputPrev->setEnabled(backEnabled);
    lblTranDataOutputIndex->setText(ToQString(RecordPositionLabel(index, count)));
    btnTranDataOutputNext->setEnabled(static_cast<long long>(index) + 1 <
                                      static_cast<long long>(count));
}

} // namespace zkt::ui
