/*
 * Turns the middleware operations into SOAP calls through one THTTPRIO and reads the answers back.
 * Operations answering with a workflow state go through CallForState, those answering with plain
 * text through CallForText; both number their arguments by position. A start can also be split in
 * two: StartWorkflowSynchRequest writes the envelope, and startWorkflowSynchPrepared posts it
 * later and reads the answer the same way. The fault table pairs fault names with functions that
 * throw the typed exceptions.
 */
#include "services/uMWAccess.h"

#include "core/Base64.h"
#include "services/SoapNamespaces.h"

namespace zkt {

namespace {

// The code sits in a child element here; a fault without that child still throws, with an empty
// errorCode.
[[noreturn]] void RaiseNoStartableWorkflow(ERemotableException base, const SoapResponse &response,
                                           const SoapElement *element)
{
    const SoapElement *errorCode = response.Child(element, "errorCode");
    throw NoStartableWorkflowException(std::move(base),
                                       errorCode ? response.Text(errorCode) : std::string());
}

// Unlike the fault above, the value is the text of the element itself, not of a child.
[[noreturn]] void RaiseErrorCode(ERemotableException base, const SoapResponse &response,
                                 const SoapElement *element)
{
    throw ErrorCode(std::move(base), response.Text(element));
}

// Each entry's namespace and name select the function that throws. MWAccessFaultTypes hands out a
// view of this array, which is valid because the array has static storage.
const FaultType FaultTypes[] = {
    {MWAccessNamespace, "NoStartableWorkflowException", RaiseNoStartableWorkflow},
    {XmlSchemaNamespace, "ErrorCode", RaiseErrorCode},
};

// The result field is left out on purpose: it travels as base64 and ReadWorkflowState decodes it
// separately.
constexpr RemotableProperty<WorkflowState> WorkflowStateProperties[] = {
    {"completed", &WorkflowState::completed},       {"endTime", &WorkflowState::endTime},
    {"instanceId", &WorkflowState::instanceId},     {"startTime", &WorkflowState::startTime},
    {"templateName", &WorkflowState::templateName}, {"timeout", &WorkflowState::timeout},
};

std::vector<SoapArgument> TextArguments(std::initializer_list<std::string> values)
{
    std::vector<SoapArgument> arguments;
    arguments.reserve(values.size());
    // The name comes from the size before the push, so {templateName, document} becomes arg0 and
    // arg1. Order in the list is therefore the whole contract.
    for (const auto &value : values)
        arguments.push_back(SoapArgument::Text("arg" + std::to_string(arguments.size()), value));
    return arguments;
}

// Shared by the direct call and the prepared envelope, so both name the same operation.
constexpr std::string_view StartWorkflowSynch = "startWorkflowSynch";

} // namespace

std::span<const FaultType> MWAccessFaultTypes()
{
    return FaultTypes;
}

WorkflowState ReadWorkflowState(const SoapResponse &response, const SoapElement *element)
{
    WorkflowState state;
    ReadProperties<WorkflowState>(response, element, state, WorkflowStateProperties);
    // A missing or nil result leaves state.result empty; one that is present but does not decode
    // throws, so bad data is not mistaken for an empty document.
    if (const SoapElement *result = response.Child(element, "result");
        result && !SoapResponse::IsNil(result)) {
        auto bytes = Base64Decode(response.Text(result));
        if (!bytes)
            throw Error("The workflow state's result is not base64 text.");
        state.result = std::move(*bytes);
    }
    return state;
}

std::string StartWorkflowSynchRequest(const std::string &templateName, const std::string &document)
{
    return WriteRequestEnvelope(MWAccessNamespace, StartWorkflowSynch,
                                TextArguments({templateName, document}));
}

namespace {

// Shared by the direct and the prepared calls; an answer without a return element becomes nullopt.
std::optional<WorkflowState> StateAnswer(const SoapResponse &response)
{
    if (!response.Return())
        return std::nullopt;
    return ReadWorkflowState(response, response.Return());
}

} // namespace

std::optional<WorkflowState>
MWAccessService::CallForState(std::string_view operation,
                              std::initializer_list<std::string> arguments)
{
    return StateAnswer(FProxy.Invoke(MWAccessNamespace, operation, TextArguments(arguments)));
}

std::string MWAccessService::CallForText(std::string_view operation,
                                         std::initializer_list<std::string> arguments)
{
    const auto response = FProxy.Invoke(MWAccessNamespace, operation, TextArguments(arguments));
    // A missing return element gives an empty string, which callers cannot tell from an empty
    // answer.
    return response.Return() ? response.Text(response.Return()) : std::string();
}

std::optional<WorkflowState> MWAccessService::getWorkflowState(const std::string &arg0)
{
    return CallForState("getWorkflowState", {arg0});
}

std::optional<WorkflowState> MWAccessService::startProcess(const std::string &arg0,
                                                           const std::string &arg1)
{
    return CallForState("startProcess", {arg0, arg1});
}

std::optional<WorkflowState> MWAccessService::startWorkflowSynch(const std::string &arg0,
                                                                 const std::string &arg1)
{
    return CallForState(StartWorkflowSynch, {arg0, arg1});
}

std::optional<WorkflowState> MWAccessService::startWorkflowSynchPrepared(const std::string &request)
{
    // The envelope already holds the operation and arguments, so neither is passed again here.
    return StateAnswer(FProxy.InvokeRequest(request));
}

std::optional<WorkflowState> MWAccessService::startWorkflowSynchOrg(const std::string &arg0,
                                                                    const std::string &arg1,
                                                                    const std::string &arg2)
{
    return CallForState("startWorkflowSynchOrg", {arg0, arg1, arg2});
}

std::string MWAccessService::startWorkflow(const std::string &arg0, const std::string &arg1)
{
    return CallForText("startWorkflow", {arg0, arg1});
}

std::string MWAccessService::startWorkflowOrg(const std::string &arg0, const std::string &arg1,
                                              const std::string &arg2)
{
    return CallForText("startWorkflowOrg", {arg0, arg1, arg2});
}

void MWAccessService::ping()
{
    // The answer is dropped: a normal return is the only result.
    FProxy.Invoke(MWAccessNamespace, "ping", {});
}

} // namespace zkt
