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
#include "ui/NameValueGrid.h"
#include "ui/QtText.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace zkt::ui {

namespace {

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
    ClearStatusText();
    FHooks.SetWaitCursor(true);
    try {
        PrepareSend();
        StartTransaction();
        ShowTransactionAnswer(Sender);
    } catch (const std::exception &failure) {
        OperationFailed(failure);
    }
    FHooks.SetWaitCursor(false);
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
        DirectRoadAnswerSource source{
            &service, IsDemoMode(FArguments), DemoFolder(FArguments, ExecutablePath()),
            [this](const std::function<void()> &call) { RunCall(rioMwAccess, call); }};
        source.keepAnswerText = true;
        DirectRoadStart start = StartAndReadWorkflowDirect(*FInputXml, source, FLog);
        FWorkflowState = std::move(start.state);
        if (start.answer)
            FAnswerCache.Keep(FWorkflowState, std::move(*start.answer),
                              std::move(start.answerText));
        if (QueryTabActive())
            FQueryWorkflowState = FWorkflowState;
    } catch (const CallFailure &failure) {
        // Logged already; a failure entry that could not be written goes on to the send.
        ShowFailure(failure);
    }
}

void TfmMain::StartIndirect()
{
    try {
        KosarixService service(rioShopClient);
        const TTransactionKind kind = CurrentKind();
        const NameValueList inputs = FCurrent->Input->Strings();
        std::shared_ptr<ServiceResult> result;
        RunCall(rioShopClient, [&] { result = CallMerchantServer(kind, inputs, service); });
        FServiceResult = std::move(result);
        if (QueryTabActive())
            FQueryServiceResult = FServiceResult;
    } catch (const CallFailure &failure) {
        ShowFailure(failure);
    }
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
        ShowExchange(FMwAccessCapture, FCurrent->SoapXmlInput, FCurrent->SoapXmlOutput,
                     FDirectExchanges[CurrentKind()]);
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
    ShowExchange(FShopClientCapture, FCurrent->ServiceInput, FCurrent->ServiceOutput,
                 FIndirectExchanges[CurrentKind()]);
    if (queryTab) {
        const bool list = std::holds_alternative<KosarixFizetesAdatokLista>(*FServiceResult);
        ShowPagingPosition(index, ServiceResultRecordCount(*FServiceResult), list && index > 0);
    }
}

void TfmMain::ShowExchange(const THTTPReqRespLogger *capture, QPlainTextEdit *request,
                           QPlainTextEdit *response, Exchange &shown)
{
    shown.url = capture ? capture->URL() : std::string();
    shown.soapRequest = capture ? capture->RequestText() : std::string();
    shown.soapResponse = capture ? capture->ResponseText() : std::string();
    FPaneTexts.Show(request, shown.soapRequest, RawXmlPaneText);
    FPaneTexts.Show(response, shown.soapResponse, RawXmlPaneText);
}

void TfmMain::ShowPagingPosition(int index, std::size_t count, bool backEnabled)
{
    btnTranDataOutputPrev->setEnabled(backEnabled);
    lblTranDataOutputIndex->setText(ToQString(RecordPositionLabel(index, count)));
    btnTranDataOutputNext->setEnabled(static_cast<long long>(index) + 1 <
                                      static_cast<long long>(count));
}

} // namespace zkt::ui
