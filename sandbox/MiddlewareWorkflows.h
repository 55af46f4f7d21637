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

// The middleware's side of the direct road: reads the start document, checks
// its template, client code and signature, runs the template on the bank and
// keeps the workflow instance for getWorkflowState.
class MiddlewareWorkflows {
  public:
    MiddlewareWorkflows(SandboxBank &bank, SandboxStore &store, const SignatureVerifier &verifier);

    // wait: a three-party payment waits for its page (startWorkflowSynch)
    // or returns while it is still open (startWorkflow, startProcess).
    // messages, when given, receives the answer's message codes. A waiting
    // start whose client has gone returns its open payment (see SandboxBank).
    WorkflowState Start(const std::string &templateName, const std::string &document, bool wait,
                        std::vector<std::string> *messages = nullptr,
                        const ClientGone &clientGone = {});
    std::optional<WorkflowState> State(const std::string &instanceId);

  private:
    WorkflowOutcome Outcome(TTransactionKind kind, const std::string &templateName,
                            const std::string &document, bool wait, const ClientGone &clientGone);

    SandboxBank &FBank;
    SandboxStore &FStore;
    const SignatureVerifier &FVerifier;
};

} // namespace zkt::sandbox
