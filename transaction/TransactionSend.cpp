#include "transaction/TransactionSend.h"

#include "services/uHTTPReqRespLogger.h"
#include "transaction/AnswerRows.h"
#include "transaction/TransactionStart.h"

#include <exception>

namespace zkt {

SendOutcome SendDirect(TTransactionKind kind, const TInputXml &document,
                       const DirectRoadTarget &target, int recordIndex, TransactionLog &log)
{
    SendOutcome outcome;
    outcome.kind = kind;
    outcome.startDocument = document.Utf8Text();

    THTTPRIO proxy(MWAccessFaultTypes());
    const THTTPReqRespLogger &capture = InstallCapturingTransport(proxy);
    DirectRoadAnswerSource source;
    MWAccessService service(proxy);
    if (target.demoMode) {
        source.demoMode = true;
        source.demoFolder = target.demoFolder;
    } else {
        proxy.SetURL(target.url);
        outcome.soapUrl = target.url;
        source.service = &service;
    }

    try {
        const auto state = StartWorkflowDirect(document, source, log);
        outcome.instanceId = state->instanceId;
        outcome.soapRequest = capture.RequestText();
        outcome.soapResponse = capture.ResponseText();

        const TOutputXml answer = TOutputXml::Create(state->result);
        outcome.answerDocument = answer.Text();
        outcome.messages = answer.Messages();
        outcome.recordCount = answer.Records().size();
        outcome.rows = DefaultAnswerRows(kind);
        ShowAnswerRecord(answer, kind, recordIndex, outcome.rows);
    } catch (const std::exception &failure) {
        outcome.soapRequest = capture.RequestText();
        outcome.soapResponse = capture.ResponseText();
        outcome.failure = failure.what();
    }
    return outcome;
}

SendOutcome SendIndirect(TTransactionKind kind, const NameValueList &inputs, const std::string &url,
                         int recordIndex)
{
    SendOutcome outcome;
    outcome.kind = kind;
    THTTPRIO proxy;
    const THTTPReqRespLogger &capture = InstallCapturingTransport(proxy);
    proxy.SetURL(url);
    outcome.soapUrl = url;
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
        outcome.failure = failure.what();
    }
    outcome.soapRequest = capture.RequestText();
    outcome.soapResponse = capture.ResponseText();
    return outcome;
}

} // namespace zkt
