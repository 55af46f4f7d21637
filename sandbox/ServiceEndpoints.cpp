#include "sandbox/ServiceEndpoints.h"

#include "core/Base64.h"
#include "sandbox/PaymentRules.h"
#include "sandbox/SoapServerMessages.h"
#include "services/SoapEnvelope.h"
#include "services/SoapNamespaces.h"
#include "services/uKosarixClient.h"

#include <algorithm>
#include <iterator>

namespace zkt::sandbox {

namespace {

constexpr std::string_view NoStartableWorkflowErrorCode = "ISMERETLENSABLON";
constexpr std::string_view SandboxShopName = "ZAM Kosarix Sandbox";

constexpr std::string_view MWAccessOperations[] = {
    "ping",          "getWorkflowState", "startWorkflowSynch", "startWorkflowSynchOrg",
    "startWorkflow", "startWorkflowOrg", "startProcess"};
constexpr std::string_view StateArguments[] = {"arg0"};
constexpr std::string_view StartArguments[] = {"arg0", "arg1"};
constexpr std::string_view OrganisationStartArguments[] = {"arg0", "arg1", "arg2"};

std::string Joined(const std::vector<std::string> &codes)
{
    std::string text;
    for (const auto &code : codes)
        text += (text.empty() ? "" : ",") + code;
    return text;
}

[[noreturn]] void UnknownOperation(const SoapCall &call, std::string_view service)
{
    throw SoapClientFault("The service " + std::string(service) + " has no operation {" +
                          call.OperationNamespace() + "}" + call.Operation() + ".");
}

// The summary names an operation only once the service knows it, a template
// only once it is one of the catalogue, and a fault only by its code: the
// request's own text (a card number, say) never reaches the log.
template <class Handler>
EndpointAnswer Answering(std::string_view body, Handler handle)
{
    EndpointAnswer answer;
    const auto fault = [&answer](std::string_view code, std::string_view message,
                                 std::string_view detail = {}) {
        answer.status = 500;
        answer.body = FaultEnvelope(code, message, detail);
        answer.summary += (answer.summary.empty() ? "" : " ") + std::string("fault: ");
        answer.summary += code;
    };
    try {
        const SoapCall call = SoapCall::Read(body);
        handle(call, answer);
    } catch (const UnknownTemplate &unknown) {
        std::string detail = "<ns1:NoStartableWorkflowException xmlns:ns1=\"";
        detail.append(MWAccessNamespace)
            .append("\" xsi:type=\"ns1:NoStartableWorkflowException\">");
        RpcResponseWriter::Simple(detail, "errorCode", "xsd:string", NoStartableWorkflowErrorCode);
        detail += "</ns1:NoStartableWorkflowException>";
        fault("SOAP-ENV:Server", unknown.what(), detail);
    } catch (const SoapClientFault &failure) {
        fault(failure.FaultCode(), failure.what());
    } catch (const std::exception &failure) {
        fault("SOAP-ENV:Server", failure.what());
    }
    return answer;
}

void WriteWorkflowState(RpcResponseWriter &writer, std::string &out, const std::string &name,
                        const WorkflowState &state)
{
    writer.Complex(out, name, "ns2:WorkflowState", [&](std::string &c) {
        RpcResponseWriter::Simple(c, "completed", "xsd:boolean",
                                  state.completed ? "true" : "false");
        RpcResponseWriter::Simple(c, "endTime", "xsd:string", state.endTime);
        RpcResponseWriter::Simple(c, "instanceId", "xsd:string", state.instanceId);
        RpcResponseWriter::Simple(c, "result", "SOAP-ENC:base64Binary", Base64Encode(state.result));
        RpcResponseWriter::Simple(c, "startTime", "xsd:string", state.startTime);
        RpcResponseWriter::Simple(c, "templateName", "xsd:string", state.templateName);
        RpcResponseWriter::Simple(c, "timeout", "xsd:boolean", state.timeout ? "true" : "false");
    });
}

// A typed object property by property, in declaration order.
template <class T>
void WriteProperties(std::string &out, const T &object,
                     std::span<const RemotableProperty<T>> properties)
{
    for (const auto &property : properties) {
        if (const auto *text = std::get_if<std::string T::*>(&property.member))
            RpcResponseWriter::Simple(out, property.name, "xsd:string", object.*(*text));
        else
            RpcResponseWriter::Simple(out, property.name, "xsd:boolean",
                                      object.*std::get<bool T::*>(property.member) ? "true"
                                                                                   : "false");
    }
}

template <class T>
void WriteObject(RpcResponseWriter &writer, std::string &out, const std::string &name,
                 std::string_view type, const T &object)
{
    writer.Complex(out, name, type, [&](std::string &content) {
        WriteProperties(content, object, T::Properties());
    });
}

KosarixFizetesAdatok PaymentRecord(const Payment &p)
{
    KosarixFizetesAdatok a;
    a.shopNev = SandboxShopName;
    a.nyelvkod = p.languageCode;
    a.ertesitesiCimKell = p.mailAddressNeeded;
    a.nevKell = p.nameNeeded;
    a.telepulesKell = p.settlementNeeded;
    a.autorizaciosKod = p.authorizationCode;
    a.utcaHazszam = p.street;
    a.megye = p.county;
    a.iranyitoszamKell = p.zipcodeNeeded;
    a.osszeg = FormatAmount(p.amount);
    a.devizanem = p.currency;
    a.orszag = p.country;
    a.statuszKod = p.state;
    a.megyeKell = p.countyNeeded;
    a.kozlemeny = p.narration;
    a.mailCim = p.mailAddress;
    a.varos = p.settlement;
    a.teljesites = p.endTime;
    a.iranyitoszam = p.zipcode;
    a.kozlemenyKell = p.narrationNeeded;
    a.posValaszkod = p.responseCode;
    a.shopMegjegyzes = p.shopComment;
    a.nev = p.name;
    a.orszagKell = p.countryNeeded;
    a.azonosito = p.transactionId;
    a.vevoVisszaigazolasKell = p.consumerReceiptNeeded;
    a.mailCimKell = p.mailAddressNeeded;
    a.backURL = p.backUrl;
    a.posId = p.posId;
    a.utcaHazszamKell = p.streetNeeded;
    a.regisztraltUgyfelId = p.consumerRegistrationId;
    a.ugyfelRegisztracioKell = p.consumerRegistrationNeeded;
    a.kereskedoiKozlemeny = p.merchantNotice;
    return a;
}

std::string Field(const WorkflowOutcome &outcome, std::string_view name)
{
    if (outcome.records.empty())
        return {};
    for (const auto &[field, value] : outcome.records.front())
        if (field == name)
            return value;
    return {};
}

// A typed operation of the merchant server: its arguments in the long
// form's order, how many of them the short form has (all for an operation
// without forms), and which are Boolean.
struct TypedOperation {
    std::string_view name;
    TTransactionKind kind;
    std::span<const std::string_view> arguments;
    std::size_t shortForm;
    std::span<const std::string_view> booleans;
};

constexpr std::string_view IdGenArguments[] = {"posId"};
constexpr std::string_view QueryArguments[] = {"posId", "azonosito", "maxRekordSzam",
                                               "idoszakEleje", "idoszakVege"};
constexpr std::string_view ThreePartyArguments[] = {"posId",
                                                    "azonosito",
                                                    "osszeg",
                                                    "devizanem",
                                                    "nyelvkod",
                                                    "nevKell",
                                                    "orszagKell",
                                                    "megyeKell",
                                                    "telepulesKell",
                                                    "iranyitoszamKell",
                                                    "utcaHazszamKell",
                                                    "mailCimKell",
                                                    "kozlemenyKell",
                                                    "vevoVisszaigazolasKell",
                                                    "ugyfelRegisztracioKell",
                                                    "regisztraltUgyfelId",
                                                    "shopMegjegyzes",
                                                    "backURL",
                                                    "ketlepcsosFizetes",
                                                    "kereskedoiKozlemeny"};
constexpr std::string_view ThreePartyBooleans[] = {"nevKell",
                                                   "orszagKell",
                                                   "megyeKell",
                                                   "telepulesKell",
                                                   "iranyitoszamKell",
                                                   "utcaHazszamKell",
                                                   "mailCimKell",
                                                   "kozlemenyKell",
                                                   "vevoVisszaigazolasKell",
                                                   "ugyfelRegisztracioKell",
                                                   "ketlepcsosFizetes"};
constexpr std::string_view TwoPartyArguments[] = {"posId",
                                                  "azonosito",
                                                  "osszeg",
                                                  "devizanem",
                                                  "nyelvkod",
                                                  "regisztraltUgyfelId",
                                                  "kartyaszam",
                                                  "cvc2cvv2",
                                                  "kartyaLejarat",
                                                  "vevoNev",
                                                  "vevoPostaCim",
                                                  "vevoIPCim",
                                                  "ertesitoMail",
                                                  "ertesitoTel",
                                                  "ketlepcsosFizetes",
                                                  "kereskedoiKozlemeny"};
constexpr std::string_view TwoStagedBoolean[] = {"ketlepcsosFizetes"};
constexpr std::string_view ClosingArguments[] = {"posId", "azonosito", "jovahagyo", "osszeg"};
constexpr std::string_view ClosingBoolean[] = {"jovahagyo"};
constexpr std::string_view CreditingArguments[] = {"posId", "tranzakcioAzonosito", "osszeg"};

constexpr TypedOperation TypedOperations[] = {
    {"tranzakcioAzonositoGeneralas", tkTransactionIdGeneration, IdGenArguments, 1, {}},
    {"tranzakcioStatuszLekerdezes", tkTransactionQuery, QueryArguments, 5, {}},
    {"fizetesiTranzakcio", tkThreePartyPayment, ThreePartyArguments, 18, ThreePartyBooleans},
    {"fizetesiTranzakcioKetszereplos", tkTwoPartyPayment, TwoPartyArguments, 14, TwoStagedBoolean},
    {"fizetesiTranzakcioLezaras", tkPaymentClosing, ClosingArguments, 4, ClosingBoolean},
    {"fizetesJovairas", tkPaymentCrediting, CreditingArguments, 3, {}},
};

// Checks a typed call's arguments (the short form's all there, the long
// form's last ones all or none, Booleans that read as such) and turns them
// into the workflow variables the direct road would carry, through the screen
// input names of the kind's input name map.
WorkflowVariables ReadTypedCall(const SoapCall &call, const TypedOperation &operation)
{
    call.AllowOnly(operation.arguments);
    const auto longTail = operation.arguments.subspan(operation.shortForm);
    const bool longForm = std::any_of(longTail.begin(), longTail.end(),
                                      [&](std::string_view name) { return call.Has(name); });
    const auto form =
        longForm ? operation.arguments : operation.arguments.first(operation.shortForm);
    for (const auto name : form)
        call.Text(name);
    for (const auto name : operation.booleans)
        if (call.Has(name))
            call.Boolean(name);

    const NameValueList &map = InputNameMaps()[operation.kind];
    WorkflowVariables variables;
    for (const auto name : form) {
        std::string_view screenName = name;
        if (name == "azonosito" || name == "tranzakcioAzonosito")
            screenName = "tranz.azon";
        else if (name == "ketlepcsosFizetes")
            screenName = "ketlepcsos";
        const auto index = map.IndexOfName(screenName);
        variables.values.emplace_back(
            index ? std::string(map.ValueFromIndex(*index)) : std::string(name), call.Text(name));
    }
    return variables;
}

void WriteLista(RpcResponseWriter &writer, std::string &out, const std::string &name,
                const std::string &posId, const WorkflowOutcome &outcome)
{
    KosarixFizetesAdatokLista list;
    list.posId = posId;
    list.valaszKod = Joined(outcome.messages);
    writer.Complex(out, name, "ns2:KosarixFizetesAdatokLista", [&](std::string &content) {
        WriteProperties(content, list, KosarixFizetesAdatokLista::Properties());
        writer.Array(content, "kosarixFizetesAdatok", "ns2:KosarixFizetesAdatok",
                     outcome.payments.size(), [&](std::string &item, std::size_t i) {
                         WriteProperties(item, PaymentRecord(outcome.payments[i]),
                                         KosarixFizetesAdatok::Properties());
                     });
    });
}

} // namespace

EndpointAnswer HandleMWAccess(MiddlewareWorkflows &workflows, bool multiref, std::string_view body,
                              const ClientGone &clientGone)
{
    return Answering(body, [&](const SoapCall &call, EndpointAnswer &answer) {
        const std::string &operation = call.Operation();
        if (call.OperationNamespace() != MWAccessNamespace ||
            std::find(std::begin(MWAccessOperations), std::end(MWAccessOperations), operation) ==
                std::end(MWAccessOperations))
            UnknownOperation(call, "MWAccess");
        answer.summary = operation;
        RpcResponseWriter writer(MWAccessNamespace, MWAccessNamespace, multiref);
        std::string returned;
        const std::string returnName = operation + "Return";
        if (operation == "ping") {
            call.AllowOnly({});
        } else if (operation == "getWorkflowState") {
            call.AllowOnly(StateArguments);
            const auto state = workflows.State(call.Text("arg0"));
            if (!state)
                throw SoapClientFault("No workflow instance \"" + call.Text("arg0") + "\".");
            WriteWorkflowState(writer, returned, returnName, *state);
        } else if (operation == "startWorkflowSynch" || operation == "startProcess" ||
                   operation == "startWorkflowSynchOrg" || operation == "startWorkflow" ||
                   operation == "startWorkflowOrg") {
            const bool organisation = operation.ends_with("Org");
            call.AllowOnly(organisation
                               ? std::span<const std::string_view>(OrganisationStartArguments)
                               : std::span<const std::string_view>(StartArguments));
            const std::string &templateName = call.Text("arg0");
            const std::string &document = call.Text("arg1");
            if (organisation)
                call.Text("arg2");
            const bool wait = operation.starts_with("startWorkflowSynch");
            std::vector<std::string> messages;
            const WorkflowState state =
                workflows.Start(templateName, document, wait, &messages, clientGone);
            answer.summary.append(" ").append(templateName);
            answer.summary.append(" ").append(messages.empty() ? std::string("-")
                                                               : Joined(messages));
            if (operation.starts_with("startWorkflowOrg") || operation == "startWorkflow")
                RpcResponseWriter::Simple(returned, returnName, "xsd:string", state.instanceId);
            else
                WriteWorkflowState(writer, returned, returnName, state);
        } else {
            UnknownOperation(call, "MWAccess");
        }
        answer.body = writer.Envelope(operation, returned);
    });
}

EndpointAnswer HandleKosarix(SandboxBank &bank, bool multiref, std::string_view body,
                             const ClientGone &clientGone)
{
    return Answering(body, [&](const SoapCall &call, EndpointAnswer &answer) {
        if (call.OperationNamespace() != KosarixServiceNamespace)
            UnknownOperation(call, "ZAMKosarix");
        const std::string &operation = call.Operation();
        RpcResponseWriter writer(KosarixServiceNamespace, KosarixModelNamespace, multiref);
        std::string returned;
        const std::string returnName = operation + "Return";
        if (operation == "ping") {
            answer.summary = operation;
            call.AllowOnly({});
            answer.body = writer.Envelope(operation, returned);
            return;
        }
        const auto typed = std::find_if(std::begin(TypedOperations), std::end(TypedOperations),
                                        [&](const auto &o) { return o.name == operation; });
        if (typed == std::end(TypedOperations))
            UnknownOperation(call, "ZAMKosarix");
        answer.summary = operation;

        const WorkflowOutcome outcome = bank.Run(typed->kind, ReadTypedCall(call, *typed),
                                                 SandboxBank::Wait::UntilFinished, clientGone);
        const std::string posId = call.Text("posId");
        const std::string codes = Joined(outcome.messages);
        switch (typed->kind) {
        case tkTransactionIdGeneration:
            WriteObject(writer, returned, returnName, "ns2:KosarixTranzAzon",
                        KosarixTranzAzon{.posId = posId,
                                         .azonosito = Field(outcome, "id"),
                                         .teljesites = Field(outcome, "timestamp"),
                                         .valaszKod = codes});
            break;
        case tkTransactionQuery:
        case tkThreePartyPayment:
            WriteLista(writer, returned, returnName, posId, outcome);
            break;
        case tkTwoPartyPayment:
        case tkPaymentClosing:
            WriteObject(
                writer, returned, returnName, "ns2:KosarixFizetesValasz",
                KosarixFizetesValasz{.posId = posId,
                                     .azonosito = call.Text("azonosito"),
                                     .teljesites = Field(outcome, "timestamp"),
                                     .valaszKod = codes,
                                     .authorizaciosKod = Field(outcome, "authorizationcode")});
            break;
        case tkPaymentCrediting:
            WriteObject(writer, returned, returnName, "ns2:KosarixFizetesJovairasValasz",
                        KosarixFizetesJovairasValasz{
                            .valaszKod = codes,
                            .authorizaciosKod = Field(outcome, "authorizationcode"),
                            .mwAzonosito = Field(outcome, "mwtransactionid")});
            break;
        }
        answer.summary += " " + codes;
        answer.body = writer.Envelope(operation, returned);
    });
}

} // namespace zkt::sandbox
