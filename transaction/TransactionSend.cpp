#include "transaction/TransactionSend.h"

#include "services/uHTTPReqRespLogger.h"
#include "transaction/AnswerRows.h"
#include "transaction/TransactionStart.h"

#include <exception>

namespace zkt {

namespace {

void Fail(SendOutcome &outcome, const std::exception &failure)
{
    outcome.failure = failure.what();
    outcome.failureClass = FailureClassOf(failure);
}

void CopyExchange(SendOutcome &outcome, const THTTPReqRespLogger *capture)
{
    if (!capture)
        return;
    outcome.soapRequest = capture->RequestText();
    outcome.soapResponse = capture->ResponseText();
}

// The direct road through proxy. With capture (the proxy's transport) the
// outcome keeps the documents and the SOAP texts; without, none of them.
SendOutcome DirectThrough(THTTPRIO &proxy, const THTTPReqRespLogger *capture, TTransactionKind kind,
                          const TInputXml &document, const DirectRoadTarget &target,
                          int recordIndex, TransactionLog &log)
{
    SendOutcome outcome;
    outcome.kind = kind;
    if (capture)
        outcome.startDocument = document.Utf8Text();

    DirectRoadAnswerSource source;
    MWAccessService service(proxy);
    if (target.demoMode) {
        source.demoMode = true;
        source.demoFolder = target.demoFolder;
    } else {
        source.service = &service;
    }

    try {
        const auto state = StartWorkflowDirect(document, source, log);
        outcome.instanceId = state->instanceId;
        CopyExchange(outcome, capture);

        const TOutputXml answer = TOutputXml::Create(state->result);
        if (capture)
            outcome.answerDocument = answer.Text();
        outcome.messages = answer.Messages();
        outcome.recordCount = answer.Records().size();
        outcome.rows = DefaultAnswerRows(kind);
        ShowAnswerRecord(answer, kind, recordIndex, outcome.rows);
    } catch (const std::exception &failure) {
        CopyExchange(outcome, capture);
        Fail(outcome, failure);
    }
    return outcome;
}

SendOutcome IndirectThrough(THTTPRIO &proxy, const THTTPReqRespLogger *capture,
                            TTransactionKind kind, const NameValueList &inputs, int recordIndex)
{
    SendOutcome outcome;
    outcome.kind = kind;
    KosarixService service(proxy);

    try {
        const auto result = CallMerchantServer(kind, inputs, service);
        const auto display = ShowServiceResult(*result, kind, recordIndex);
        outcome.kind = display.target;
        outcome.messages = {display.message};
        outcome.rows = DefaultAnswerRows(display.target);
        for (const auto &[name, value] : display.rows)
            SetRow(outcome.rows, name, value);
        outcome.recordCount = ServiceResultRecordCount(*result);
    } catch (const std::exception &failure) {
        Fail(outcome, failure);
    }
    CopyExchange(outcome, capture);
    return outcome;
}

} // namespace

SendOutcome SendDirect(TTransactionKind kind, const TInputXml &document,
                       const DirectRoadTarget &target, int recordIndex, TransactionLog &log)
{
    THTTPRIO proxy(MWAccessFaultTypes());
    const THTTPReqRespLogger &capture = InstallCapturingTransport(proxy);
    if (!target.demoMode)
        proxy.SetURL(target.url);
    return DirectThrough(proxy, &capture, kind, document, target, recordIndex, log);
}

SendOutcome SendIndirect(TTransactionKind kind, const NameValueList &inputs, const std::string &url,
                         int recordIndex)
{
    THTTPRIO proxy;
    const THTTPReqRespLogger &capture = InstallCapturingTransport(proxy);
    proxy.SetURL(url);
    return IndirectThrough(proxy, &capture, kind, inputs, recordIndex);
}

TransactionSender::TransactionSender(DirectRoadTarget direct, const std::string &merchantUrl)
    : FDirect(std::move(direct)), FMiddleware(MWAccessFaultTypes())
{
    if (!FDirect.demoMode)
        FMiddleware.SetURL(FDirect.url);
    FMerchant.SetURL(merchantUrl);
}

SendOutcome TransactionSender::Direct(TTransactionKind kind, const TInputXml &document,
                                      TransactionLog &log)
{
    return DirectThrough(FMiddleware, nullptr, kind, document, FDirect, 0, log);
}

SendOutcome TransactionSender::Indirect(TTransactionKind kind, const NameValueList &inputs)
{
    return IndirectThrough(FMerchant, nullptr, kind, inputs, 0);
}

} // namespace zkt
