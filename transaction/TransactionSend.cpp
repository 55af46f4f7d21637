#include "transaction/TransactionSend.h"

#include "core/Text.h"
#include "services/uHTTPReqRespLogger.h"
#include "transaction/AnswerRows.h"
#include "transaction/TransactionStart.h"

#include <exception>

namespace zkt {

namespace {

std::vector<std::string> MessageCodes(std::string_view codes)
{
    std::vector<std::string> messages;
    while (true) {
        const auto comma = codes.find(',');
        if (const auto code = Trim(codes.substr(0, comma), " "); !code.empty())
            messages.emplace_back(code);
        if (comma == std::string_view::npos)
            return messages;
        codes.remove_prefix(comma + 1);
    }
}

} // namespace

SendOutcome SendDirect(TTransactionKind kind, const TInputXml &document,
                       const DirectRoadTarget &target, int recordIndex, TransactionLog &log,
                       const TransportSettings &transport)
{
    SendOutcome outcome;
    outcome.kind = kind;
    outcome.startDocument = document.Utf8Text();

    THTTPRIO proxy(MWAccessFaultTypes());
    proxy.SetTransportSettings(transport);
    const THTTPReqRespLogger &capture = InstallCapturingTransport(proxy);
    DirectRoadAnswerSource source;
    source.keepResult = false;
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
        DirectRoadStart start = StartAndReadWorkflowDirect(document, source, log);
        outcome.logFailure = log.SuccessEntryFailure();
        outcome.instanceId = start.state->instanceId;
        if (!start.answer) // throws the reason
            start.answer = TOutputXml::Create(start.state->result);
        outcome.answer = std::make_shared<const TOutputXml>(std::move(*start.answer));
        const TOutputXml &answer = *outcome.answer;
        if (target.keepAnswerText)
            outcome.answerDocument = answer.Text();
        outcome.messages = answer.Messages();
        outcome.recordCount = answer.Records().size();
        outcome.rows = DefaultAnswerRows(kind);
        ShowAnswerRecord(answer, kind, recordIndex, outcome.rows);
    } catch (const UnloggedCallFailure &failure) {
        outcome.failure = failure.CallFailureText();
        outcome.logFailure = failure.what();
    } catch (const std::exception &failure) {
        outcome.failure = failure.what();
    }
    outcome.soapRequest = capture.RequestText();
    outcome.soapResponse = capture.ResponseText();
    return outcome;
}

SendOutcome SendIndirect(TTransactionKind kind, const NameValueList &inputs, const std::string &url,
                         int recordIndex, const TransportSettings &transport)
{
    SendOutcome outcome;
    outcome.kind = kind;
    THTTPRIO proxy;
    proxy.SetTransportSettings(transport);
    const THTTPReqRespLogger &capture = InstallCapturingTransport(proxy);
    proxy.SetURL(url);
    outcome.soapUrl = url;
    KosarixService service(proxy);

    try {
        const auto result = CallMerchantServer(kind, inputs, service);
        const auto display = ShowServiceResult(*result, kind, recordIndex);
        outcome.kind = display.target;
        outcome.messages = MessageCodes(display.message);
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
