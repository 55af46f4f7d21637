#pragma once

#include "core/NameValueList.h"
#include "core/uTransformator.h"
#include "services/THTTPRIO.h"
#include "services/THTTPReqResp.h"
#include "transaction/TransactionLog.h"
#include "transaction/TransactionStart.h"
#include "xml/uXmlTools.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zkt {

// What one send produced, on either road: what zkt send prints and a scenario
// step checks.
struct SendOutcome {
    TTransactionKind kind = tkTransactionIdGeneration; // whose answer rows these are
    std::string instanceId;                            // direct road only
    std::vector<std::string> messages;                 // one code each, on both roads
    NameValueList rows; // the kind's answer rows, filled from the chosen record
    std::size_t recordCount = 0;
    std::string startDocument; // direct road only
    std::string answerDocument;
    std::string soapUrl; // where the request went; empty when nothing was sent
    std::string soapRequest;
    std::string soapResponse;
    long httpStatus = 0; // of the response; 0 when none came
    // The answer document the rows were read from (direct road). zkt frees it
    // only after its output: freed before it, the output's first buffer would
    // make the allocator sort all of its pieces.
    std::shared_ptr<const TOutputXml> answer;
    // Why the call or the reading of its answer failed; what was captured
    // before the failure stays, so the exchange can still be shown.
    std::optional<std::string> failure;
    FailureClass failureClass = FailureClass::Other; // with failure
    // Why the log entry of this start (direct road) could not be written.
    std::optional<std::string> logFailure;
};

// The merchant server's comma-separated codes, one message each, blanks trimmed.
std::vector<std::string> MessageCodes(std::string_view codes);

// Where the direct road gets its answer: the middleware at url, or the demo
// answers in demoFolder.
struct DirectRoadTarget {
    std::string url;
    bool demoMode = false;
    std::string demoFolder;
    // Whether the outcome carries the answer's text (answerDocument): for a
    // big answer it costs as much again as the log entry.
    bool keepAnswerText = true;
};

// The direct road for a prepared (and signed) start document: the start, its
// log entry and the answer, its rows from the record at recordIndex. The
// middleware is called with the transport settings given.
SendOutcome SendDirect(TTransactionKind kind, const TInputXml &document,
                       const DirectRoadTarget &target, int recordIndex, TransactionLog &log,
                       const TransportSettings &transport = {});

// The indirect road: the merchant server's typed operation at url; the rows
// are those of the record at recordIndex of a payment list. The merchant
// server's comma-separated codes become one message each.
SendOutcome SendIndirect(TTransactionKind kind, const NameValueList &inputs, const std::string &url,
                         int recordIndex, const TransportSettings &transport = {});

// A start document sent again and again, with its text and its
// startWorkflowSynch envelope made once.
struct PreparedStart {
    explicit PreparedStart(TInputXml start)
        : document(std::move(start)), text(document.Utf8Text()),
          request(StartWorkflowSynchRequest(document.TemplateName(), text))
    {
    }
    TInputXml document;
    std::string text;
    std::string request;
};

// The proxies of a client that sends one transaction after another (a client
// of zkt load): made once, so the connection to the server stays open between
// sends. Nothing of the exchange is kept: the outcomes carry no documents and
// no SOAP texts, and the rows are those of the first record (direct road:
// only when asked for). Both servers are called with the transport settings given.
class TransactionSender {
  public:
    TransactionSender(DirectRoadTarget direct, const std::string &merchantUrl,
                      const TransportSettings &transport = {});

    SendOutcome Direct(TTransactionKind kind, const PreparedStart &start, TransactionLog &log,
                       bool withRows = true);
    SendOutcome Indirect(TTransactionKind kind, const NameValueList &inputs);

  private:
    DirectRoadTarget FDirect;
    THTTPRIO FMiddleware;
    THTTPRIO FMerchant;
};

} // namespace zkt
