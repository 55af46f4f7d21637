#pragma once

#include "core/Error.h"
#include "sandbox/SandboxBank.h"
#include "sandbox/SignatureVerifier.h"
#include "services/uMWAccess.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zkt::sandbox {

// arg0 names no template of the catalogue: the service answers with a
// NoStartableWorkflowException fault.
class UnknownTemplate : public Error {
  public:
    explicit UnknownTemplate(std::string templateName);
    const std::string &TemplateName() const { return FTemplateName; }

  private:
    std::string FTemplateName;
};

// A start document's template name and variables, in document order.
struct StartDocument {
    std::string templateName;
    WorkflowVariables variables;
};

// Reads a start document as it arrived in arg1; nullopt when it is not a
// StartWorkflow document with TemplateName and Variables.
std::optional<StartDocument> ReadStartDocument(const std::string &document);

// The middleware's side of the direct road: reads the start document, checks
// its template, client code and signature, runs the template on the bank and
// keeps the workflow instance for getWorkflowState.
class MiddlewareWorkflows {
  public:
    MiddlewareWorkflows(SandboxBank &bank, SandboxStore &store, const SignatureVerifier &verifier);

    // wait: a three-party payment waits for its page (startWorkflowSynch)
    // or returns while it is still open (startWorkflow, startProcess).
    // messages, when given, receives the answer's message codes. With
    // pending, a start that must wait answers at once with the instance still
    // open and fills pending; Finish completes the instance once the wait is
    // over (see SandboxBank::Settle).
    WorkflowState Start(const std::string &templateName, const std::string &document, bool wait,
                        std::vector<std::string> *messages = nullptr,
                        PendingPage *pending = nullptr);
    WorkflowState Finish(const std::string &instanceId, const WorkflowOutcome &outcome,
                         std::vector<std::string> *messages = nullptr);
    // A start answered in the bank's stead (by the faults file): kept as an
    // instance like any other, completed with that outcome.
    WorkflowState Answered(const std::string &templateName, const WorkflowOutcome &outcome,
                           std::vector<std::string> *messages = nullptr);
    std::optional<WorkflowState> State(const std::string &instanceId);
    SandboxBank &Bank() { return FBank; }

  private:
    // A waiting instance whose outcome has come is completed and stored.
    void Complete(WorkflowRecord &record, const WorkflowOutcome &outcome);
    WorkflowState Keep(const std::string &templateName, const WorkflowOutcome &outcome,
                       std::int64_t startedMs, std::vector<std::string> *messages);
    WorkflowOutcome Outcome(TTransactionKind kind, const std::string &templateName,
                            const std::string &document, bool wait, PendingPage *pending);

    SandboxBank &FBank;
    SandboxStore &FStore;
    const SignatureVerifier &FVerifier;
};

} // namespace zkt::sandbox
