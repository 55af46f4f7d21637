#pragma once

#include "core/uTransformator.h"
#include "services/uMWAccess.h"

#include <optional>
#include <span>
#include <string_view>
#include <variant>

namespace zkt::sandbox {

// An operation of one of the two SOAP services as the sandbox serves it: the
// endpoints check calls against it, the WSDL documents describe it and the
// faults file names it.
struct ServiceOperation {
    std::string_view name;
    // The arguments in order, of the long form where there are two forms.
    std::span<const std::string_view> arguments;
    // How many of them the short form has (all, for an operation without forms).
    std::size_t shortForm;
    // The arguments that are xsd:boolean; the others are xsd:string.
    std::span<const std::string_view> booleans;
    // The return value's type: a complex type of the service, "xsd:string",
    // or empty for an operation that returns nothing.
    std::string_view returnType;
    // arg0 names a template; an unknown one is a NoStartableWorkflowException.
    bool takesTemplate = false;
    // The answer carries message codes (in the workflow answer or valaszKod).
    bool answersWithCodes = false;
    // The kind a typed operation of the merchant server runs.
    std::optional<TTransactionKind> kind = std::nullopt;
};

// The seven operations of the middleware and the nine of the merchant server.
std::span<const ServiceOperation> MWAccessOperations();
std::span<const ServiceOperation> KosarixOperations();

// The operation of that name; nullptr when the service has none.
const ServiceOperation *FindOperation(std::span<const ServiceOperation> operations,
                                      std::string_view name);

// A property of WorkflowState as the middleware writes it: its name, its XML
// Schema type and where its value is.
struct WorkflowStateField {
    std::string_view name;
    std::string_view xsdType;
    std::variant<std::string WorkflowState::*, bool WorkflowState::*> member;
};
std::span<const WorkflowStateField> WorkflowStateFields();

// The complex types of the two services, by name.
inline constexpr std::string_view WorkflowStateType = "WorkflowState";
inline constexpr std::string_view NoStartableWorkflowType = "NoStartableWorkflowException";
inline constexpr std::string_view TranzAzonType = "KosarixTranzAzon";
inline constexpr std::string_view FizetesAdatokType = "KosarixFizetesAdatok";
inline constexpr std::string_view FizetesAdatokArrayType = "ArrayOf_tns1_KosarixFizetesAdatok";
inline constexpr std::string_view FizetesAdatokListaType = "KosarixFizetesAdatokLista";
inline constexpr std::string_view FizetesValaszType = "KosarixFizetesValasz";
inline constexpr std::string_view JovairasValaszType = "KosarixFizetesJovairasValasz";

} // namespace zkt::sandbox
