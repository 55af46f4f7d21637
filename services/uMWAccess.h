#pragma once

#include "services/SoapResponse.h"
#include "services/THTTPRIO.h"

#include <optional>
#include <span>
#include <string>

namespace zkt {

// The middleware's state of a started workflow; result is the workflow's
// answer document, raw bytes.
struct WorkflowState {
    bool completed = false;
    std::string endTime;
    std::string instanceId;
    std::string result;
    std::string startTime;
    std::string templateName;
    bool timeout = false;
};

class NoStartableWorkflowException : public ERemotableException {
  public:
    NoStartableWorkflowException(ERemotableException base, std::string errorCode)
        : ERemotableException(std::move(base)), FErrorCode(std::move(errorCode))
    {
    }
    const std::string &errorCode() const { return FErrorCode; }

  private:
    std::string FErrorCode;
};

// Registered under the XML Schema namespace as a simple-content wrapper of a string.
class ErrorCode : public ERemotableException {
  public:
    ErrorCode(ERemotableException base, std::string value)
        : ERemotableException(std::move(base)), FValue(std::move(value))
    {
    }
    const std::string &Value() const { return FValue; }

  private:
    std::string FValue;
};

// The fault types of the middleware service.
std::span<const FaultType> MWAccessFaultTypes();

// The middleware access service, operations in slot order. Every result is
// nullopt when the answer holds no object.
class MWAccessService {
  public:
    explicit MWAccessService(THTTPRIO &proxy) : FProxy(proxy) {}

    std::optional<WorkflowState> getWorkflowState(const std::string &arg0);
    std::optional<WorkflowState> startProcess(const std::string &arg0, const std::string &arg1);
    std::optional<WorkflowState> startWorkflowSynch(const std::string &arg0,
                                                    const std::string &arg1);
    // startWorkflowSynch with its envelope written before by StartWorkflowSynchRequest.
    std::optional<WorkflowState> startWorkflowSynchPrepared(const std::string &request);
    std::optional<WorkflowState> startWorkflowSynchOrg(const std::string &arg0,
                                                       const std::string &arg1,
                                                       const std::string &arg2);
    std::string startWorkflow(const std::string &arg0, const std::string &arg1);
    std::string startWorkflowOrg(const std::string &arg0, const std::string &arg1,
                                 const std::string &arg2);
    void ping();

  private:
    std::optional<WorkflowState> CallForState(std::string_view operation,
                                              std::initializer_list<std::string> arguments);
    std::string CallForText(std::string_view operation,
                            std::initializer_list<std::string> arguments);

    THTTPRIO &FProxy;
};

// The request envelope startWorkflowSynch posts for these arguments: what a
// start would send, for one that is answered from the demo files instead.
std::string StartWorkflowSynchRequest(const std::string &templateName, const std::string &document);

// Reads a WorkflowState from a return element (the demo answers build the
// same shape without a call).
WorkflowState ReadWorkflowState(const SoapResponse &response, const SoapElement *element);

} // namespace zkt
