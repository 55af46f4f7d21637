#pragma once

#include "core/Error.h"
#include "core/NameValueList.h"
#include "core/uTransformator.h"
#include "services/uKosarixClient.h"
#include "services/uMWAccess.h"
#include "transaction/TransactionLog.h"
#include "xml/uXmlTools.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace zkt {

// What kind of failure ended a call: zkt load counts them apart.
enum class FailureClass { Connection, HttpStatus, SoapFault, Other };

// The class of any failure of a call; a CallFailure keeps its cause's.
FailureClass FailureClassOf(const std::exception &failure);

// The call of a transaction failed (transport, SOAP fault, demo file, unreadable
// answer). The window shows it in a box and goes on with the previous answer.
class CallFailure : public Error {
  public:
    explicit CallFailure(const std::string &message,
                         FailureClass failureClass = FailureClass::Other)
        : Error(message), FClass(failureClass)
    {
    }
    // The cause's message and class.
    explicit CallFailure(const std::exception &cause)
        : Error(cause.what()), FClass(FailureClassOf(cause))
    {
    }
    FailureClass Class() const { return FClass; }

  private:
    FailureClass FClass;
};

// A failed call whose failure entry could not be written. Its message is the
// log's failure, which the window shows in the call's place; zkt reports the
// call's own failure first.
class UnloggedCallFailure : public LogWriteError {
  public:
    UnloggedCallFailure(const LogWriteError &logFailure, const std::exception &callFailure)
        : LogWriteError(logFailure), FCallFailure(callFailure.what()),
          FCallFailureClass(FailureClassOf(callFailure))
    {
    }
    const std::string &CallFailureText() const { return FCallFailure; }
    FailureClass CallFailureClass() const { return FCallFailureClass; }

  private:
    std::string FCallFailure;
    FailureClass FCallFailureClass;
};

// Runs one service call to its end, its failure passing through. The window's
// runs it on a worker thread and keeps itself alive meanwhile.
using CallRunner = std::function<void(const std::function<void()> &call)>;

// Where the direct road gets its answer: the middleware, or the demo files.
struct DirectRoadAnswerSource {
    MWAccessService *service = nullptr; // used when not in demo mode
    bool demoMode = false;
    std::string demoFolder;
    // Runs the middleware's call alone; empty: right here. Reading the start
    // document before it and the log entry after it stay with the caller.
    CallRunner runCall = {};
    // Whether the state keeps the result's bytes once they are read as an
    // answer: the window may read them again, zkt never does.
    bool keepResult = true;
    // The document's Utf8Text when the caller made it already (a document sent
    // again and again); null: made here.
    const std::string *documentText = nullptr;
    // Whether the start keeps the answer's text as the log entry was made from
    // it: the window shows that text, and serialising a big answer twice costs.
    bool keepAnswerText = false;
    // Its startWorkflowSynch envelope (StartWorkflowSynchRequest) when made
    // before as well; null: written by the call.
    const std::string *request = nullptr;
};

// The direct road: startWorkflowSynch with the template name and the start
// document's text (or the demo answer), then the log entry. A failed call is
// logged and thrown as CallFailure; a failure entry that cannot be written
// throws UnloggedCallFailure instead. A success entry that cannot be written
// leaves the log's SuccessEntryFailure.
std::shared_ptr<WorkflowState> StartWorkflowDirect(const TInputXml &document,
                                                   const DirectRoadAnswerSource &source,
                                                   TransactionLog &log);

// A direct-road start with its answer read once, for the log entry and the
// display alike.
struct DirectRoadStart {
    std::shared_ptr<WorkflowState> state;
    // None when the result is no answer document: reading it again tells why.
    std::optional<TOutputXml> answer;
    // The answer's text in UTF-8, when the source asked for it and the entry
    // took the answer whole.
    std::optional<std::string> answerText;
};

// StartWorkflowDirect, keeping the answer the log entry was written from.
DirectRoadStart StartAndReadWorkflowDirect(const TInputXml &document,
                                           const DirectRoadAnswerSource &source,
                                           TransactionLog &log);

// The result of a merchant-server call, by class.
using ServiceResult = std::variant<KosarixTranzAzon, KosarixFizetesAdatokLista,
                                   KosarixFizetesValasz, KosarixFizetesJovairasValasz>;

// The indirect road: the kind's typed operation with every argument read from
// the input rows. The payment kinds use the short form when "ketlepcsos" is
// empty or missing. Failures of the call throw CallFailure.
std::shared_ptr<ServiceResult>
CallMerchantServer(TTransactionKind kind, const NameValueList &inputs, KosarixService &service);

} // namespace zkt
