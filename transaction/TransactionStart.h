#pragma once

#include "core/Error.h"
#include "core/NameValueList.h"
#include "core/uTransformator.h"
#include "services/uKosarixClient.h"
#include "services/uMWAccess.h"
#include "transaction/TransactionLog.h"
#include "xml/uXmlTools.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace zkt {

// The call of a transaction failed (transport, SOAP fault, demo file, unreadable
// answer). The window shows it in a box and goes on with the previous answer.
class CallFailure : public Error {
  public:
    using Error::Error;
};

// A failed call whose failure entry could not be written. Its message is the
// log's failure, which the window shows in the call's place; zkt reports the
// call's own failure first.
class UnloggedCallFailure : public LogWriteError {
  public:
    UnloggedCallFailure(const LogWriteError &logFailure, std::string callFailure)
        : LogWriteError(logFailure), FCallFailure(std::move(callFailure))
    {
    }
    const std::string &CallFailureText() const { return FCallFailure; }

  private:
    std::string FCallFailure;
};

// Where the direct road gets its answer: the middleware, or the demo files.
struct DirectRoadAnswerSource {
    MWAccessService *service = nullptr; // used when not in demo mode
    bool demoMode = false;
    std::string demoFolder;
    // Whether the state keeps the result's bytes once they are read as an
    // answer: the window may read them again, zkt never does.
    bool keepResult = true;
    // Whether the start keeps the answer's text as the log entry was made from
    // it: the window shows that text, and serialising a big answer twice costs.
    bool keepAnswerText = false;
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
