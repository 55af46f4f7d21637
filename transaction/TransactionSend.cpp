/*
 * Sends one transaction on the direct or the indirect road and gathers its answer or failure in a
 * SendOutcome. Each road has one helper that does the work: the one-shot functions hand it a new
 * proxy with a capturing transport, while TransactionSender hands it a proxy kept between sends
 * and no capture. A std::exception thrown by the call or by the reading of its answer ends up in
 * the outcome, so callers check failure instead of catching. The captured exchange is copied last,
 * after success and failure alike.
 */
#include "transaction/TransactionSend.h"

#include "core/Text.h"
#include "services/uHTTPReqRespLogger.h"
#include "transaction/AnswerRows.h"
#include "transaction/TransactionStart.h"

#include <exception>

namespace zkt {

namespace {

// The class is found from the exception's dynamic type, so the caught reference has to be passed
// on; a copy made as std::exception would count as Other.
void Fail(SendOutcome &outcome, const std::exception &failure)
{
    outcome.failure = failure.what();
    outcome.failureClass = FailureClassOf(failure);
}

void CopyExchange(SendOutcome &outcome, const THTTPReqRespLogger *capture)
{
    // Without a capture the SOAP texts stay empty and the status stays 0, as if no response had
    // come.
    if (!capture)
        return;
    outcome.soapRequest = capture->RequestText();
    outcome.soapResponse = capture->ResponseText();
    outcome.httpStatus = capture->ResponseStatus();
}

// The direct road through proxy. With capture (the proxy's transport) the
// outcome keeps the documents and the SOAP texts; without, none of them.
// prepared holds the document's text and envelope when they were made
// before, else null. Without withRows the outcome has no rows: a run that
// only counts the message codes would fill them for nothing.
SendOutcome DirectThrough(THTTPRIO &proxy, const THTTPReqRespLogger *capture, TTransactionKind kind,
                          const TInputXml &document, const PreparedStart *prepared,
                          const DirectRoadTarget &target, int recordIndex, TransactionLog &log,
                          bool withRows = true)
{
    SendOutcome outcome;
    outcome.kind = kind;
    if (capture)
        outcome.startDocument = document.Utf8Text();

    DirectRoadAnswerSource source;
    // The outcome is filled from the parsed answer, so the raw result can go. It is dropped only
    // after a successful parse, which is why the second reading further down still finds it when
    // the first one failed.
    source.keepResult = false;
    // Only pointers are handed over: prepared must live until the start has returned.
    if (prepared) {
        source.documentText = &prepared->text;
        source.request = &prepared->request;
    }
    MWAccessService service(proxy);
    // In demo mode neither the service nor soapUrl is set, so the outcome shows that nothing was
    // sent.
    if (target.demoMode) {
        source.demoMode = true;
        source.demoFolder = target.demoFolder;
    } else {
        outcome.soapUrl = target.url;
        source.service = &service;
    }

    try {
        DirectRoadStart start = StartAndReadWorkflowDirect(document, source, log);
        // Both are taken before the answer is looked at: if the result proves unreadable, the
        // outcome still has the instance id and the log's failure beside the reason.
        outcome.logFailure = log.SuccessEntryFailure();
        outcome.instanceId = start.state->instanceId;
        if (!start.answer) // throws the reason
            start.answer = TOutputXml::Create(start.state->result);
        outcome.answer = std::make_shared<const TOutputXml>(std::move(*start.answer));
        const TOutputXml &answer = *outcome.answer;
        if (capture && target.keepAnswerText)
            outcome.answerDocument = answer.Text();
        outcome.messages = answer.Messages();
        outcome.recordCount = answer.Records().size();
        // recordCount and the messages are set either way; withRows decides only whether the rows
        // are filled.
        if (withRows) {
            outcome.rows = DefaultAnswerRows(kind);
            ShowAnswerRecord(answer, kind, recordIndex, outcome.rows);
        }
    } catch (const UnloggedCallFailure &failure) {
        // This handler must stand before the general one, which would catch the same exception.
        // Here what() is the log's message, and the call's own text and class have to be asked for
        // separately.
        outcome.failure = failure.CallFailureText();
        outcome.failureClass = failure.CallFailureClass();
        outcome.logFailure = failure.what();
    } catch (const std::exception &failure) {
        Fail(outcome, failure);
    }
    CopyExchange(outcome, capture);
    return outcome;
}

SendOutcome IndirectThrough(THTTPRIO &proxy, const THTTPReqRespLogger *capture,
                            TTransactionKind kind, const NameValueList &inputs, int recordIndex)
{
    SendOutcome outcome;
    outcome.kind = kind;
    outcome.soapUrl = proxy.URL();
    KosarixService service(proxy);

    try {
        const auto result = CallMerchantServer(kind, inputs, service);
        const auto display = ShowServiceResult(*result, kind, recordIndex);
        // The display's target replaces the kind asked for, so kind and rows describe the same
        // result. When the call fails, the kind asked for stays.
        outcome.kind = display.target;
        outcome.messages = MessageCodes(display.message);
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

std::vector<std::string> MessageCodes(std::string_view codes)
{
    // Blank pieces are dropped: "00, ,51" gives "00" and "51", and an empty text gives no
    // messages.
    std::vector<std::string> messages;
    while (true) {
        const auto comma = codes.find(',');
        if (const auto code = Trim(codes.substr(0, comma), " "); !code.empty())
            messages.emplace_back(code);
        // This test has to come before the prefix is removed: npos + 1 wraps to 0, so nothing
        // would be cut off and the loop would never end.
        if (comma == std::string_view::npos)
            return messages;
        codes.remove_prefix(comma + 1);
    }
}

SendOutcome SendDirect(TTransactionKind kind, const TInputXml &document,
                       const DirectRoadTarget &target, int recordIndex, TransactionLog &log,
                       const TransportSettings &transport)
{
    THTTPRIO proxy(MWAccessFaultTypes());
    proxy.SetTransportSettings(transport);
    // The capture is the proxy's own transport, so the reference is good only while this proxy
    // lives; the texts are copied into the outcome before it goes.
    const THTTPReqRespLogger &capture = InstallCapturingTransport(proxy);
    if (!target.demoMode)
        proxy.SetURL(target.url);
    return DirectThrough(proxy, &capture, kind, document, nullptr, target, recordIndex, log);
}

SendOutcome SendIndirect(TTransactionKind kind, const NameValueList &inputs, const std::string &url,
                         int recordIndex, const TransportSettings &transport)
{
    THTTPRIO proxy;
    proxy.SetTransportSettings(transport);
    const THTTPReqRespLogger &capture = InstallCapturingTransport(proxy);
    proxy.SetURL(url);
    return IndirectThrough(proxy, &capture, kind, inputs, recordIndex);
}

TransactionSender::TransactionSender(DirectRoadTarget direct, const std::string &merchantUrl,
                                     const TransportSettings &transport)
    : FDirect(std::move(direct)), FMiddleware(MWAccessFaultTypes())
{
    FMiddleware.SetTransportSettings(transport);
    FMerchant.SetTransportSettings(transport);
    // The URL is read from the member, because the parameter direct has been moved from by now.
    if (!FDirect.demoMode)
        FMiddleware.SetURL(FDirect.url);
    FMerchant.SetURL(merchantUrl);
}

SendOutcome TransactionSender::Direct(TTransactionKind kind, const PreparedStart &start,
                                      TransactionLog &log, bool withRows)
{
    // The null capture spares the copies of the start document and the SOAP texts; record index 0
    // picks the first record.
    return DirectThrough(FMiddleware, nullptr, kind, start.document, &start, FDirect, 0, log,
                         withRows);
}

SendOutcome TransactionSender::Indirect(TTransactionKind kind, const NameValueList &inputs)
{
    return IndirectThrough(FMerchant, nullptr, kind, inputs, 0);
}

} // namespace zkt
