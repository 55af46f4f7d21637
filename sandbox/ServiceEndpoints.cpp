#include "sandbox/ServiceEndpoints.h"

#include "core/Base64.h"
#include "sandbox/SoapServerMessages.h"
#include "services/SoapEnvelope.h"
#include "services/SoapNamespaces.h"
#include "services/uKosarixClient.h"

namespace zkt::sandbox {

namespace {

constexpr std::string_view NoStartableWorkflowErrorCode = "ISMERETLENSABLON";
constexpr std::string_view SandboxShopName = "ZAM Kosarix Sandbox";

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

template <class Handler>
EndpointAnswer Answering(std::string_view body, Handler handle)
{
    EndpointAnswer answer;
    try {
        const SoapCall call = SoapCall::Read(body);
        answer.summary = call.Operation();
        handle(call, answer);
    } catch (const UnknownTemplate &unknown) {
        std::string detail = "<ns1:NoStartableWorkflowException xmlns:ns1=\"" +
                             std::string(MWAccessNamespace) +
                             "\" xsi:type=\"ns1:NoStartableWorkflowException\">";
        RpcResponseWriter::Simple(detail, "errorCode", "xsd:string", NoStartableWorkflowErrorCode);
        detail += "</ns1:NoStartableWorkflowException>";
        answer.status = 500;
        answer.body = FaultEnvelope("SOAP-ENV:Server", unknown.what(), detail);
        answer.summary += " fault: " + std::string(unknown.what());
    } catch (const SoapClientFault &fault) {
        answer.status = 500;
        answer.body = FaultEnvelope(fault.FaultCode(), fault.what());
        answer.summary +=
            (answer.summary.empty() ? "" : " ") + std::string("fault: ") + fault.what();
    } catch (const std::exception &failure) {
        answer.status = 500;
        answer.body = FaultEnvelope("SOAP-ENV:Server", failure.what());
        answer.summary += " fault: " + std::string(failure.what());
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

// The typed arguments as the workflow variables the direct road would carry:
// through the screen input names of the kind's input name map.
WorkflowVariables Variables(const SoapCall &call, TTransactionKind kind,
                            std::initializer_list<std::string_view> names)
{
    const NameValueList &map = InputNameMaps()[kind];
    WorkflowVariables variables;
    for (const auto name : names) {
        if (!call.Has(name))
            continue;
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

// Checks that the Boolean arguments read as such; they travel on as text.
void RequireBooleans(const SoapCall &call, std::initializer_list<std::string_view> names)
{
    for (const auto name : names)
        if (call.Has(name))
            call.Boolean(name);
}

// The arguments of the short form, or of the long form when either of its two
// last arguments is there; every argument of the form is required.
void RequireForm(const SoapCall &call, std::initializer_list<std::string_view> shortForm)
{
    for (const auto name : shortForm)
        call.Text(name);
    if (call.Has("ketlepcsosFizetes") || call.Has("kereskedoiKozlemeny")) {
        call.Text("ketlepcsosFizetes");
        call.Text("kereskedoiKozlemeny");
    }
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

EndpointAnswer HandleMWAccess(MiddlewareWorkflows &workflows, bool multiref, std::string_view body)
{
    return Answering(body, [&](const SoapCall &call, EndpointAnswer &answer) {
        if (call.OperationNamespace() != MWAccessNamespace)
            UnknownOperation(call, "MWAccess");
        const std::string &operation = call.Operation();
        RpcResponseWriter writer(MWAccessNamespace, MWAccessNamespace, multiref);
        std::string returned;
        const std::string returnName = operation + "Return";
        if (operation == "ping") {
            call.AllowOnly({});
        } else if (operation == "getWorkflowState") {
            call.AllowOnly({"arg0"});
            const auto state = workflows.State(call.Text("arg0"));
            if (!state)
                throw SoapClientFault("No workflow instance \"" + call.Text("arg0") + "\".");
            WriteWorkflowState(writer, returned, returnName, *state);
        } else if (operation == "startWorkflowSynch" || operation == "startProcess" ||
                   operation == "startWorkflowSynchOrg" || operation == "startWorkflow" ||
                   operation == "startWorkflowOrg") {
            const bool organisation = operation.ends_with("Org");
            if (organisation)
                call.AllowOnly({"arg0", "arg1", "arg2"});
            else
                call.AllowOnly({"arg0", "arg1"});
            const std::string &templateName = call.Text("arg0");
            const std::string &document = call.Text("arg1");
            if (organisation)
                call.Text("arg2");
            answer.summary += " " + templateName;
            const bool wait = operation.starts_with("startWorkflowSynch");
            std::vector<std::string> messages;
            const WorkflowState state = workflows.Start(templateName, document, wait, &messages);
            answer.summary += " " + (messages.empty() ? std::string("-") : Joined(messages));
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

EndpointAnswer HandleKosarix(SandboxBank &bank, bool multiref, std::string_view body)
{
    return Answering(body, [&](const SoapCall &call, EndpointAnswer &answer) {
        if (call.OperationNamespace() != KosarixServiceNamespace)
            UnknownOperation(call, "ZAMKosarix");
        const std::string &operation = call.Operation();
        RpcResponseWriter writer(KosarixServiceNamespace, KosarixModelNamespace, multiref);
        std::string returned;
        const std::string returnName = operation + "Return";
        WorkflowOutcome outcome;

        if (operation == "ping") {
            call.AllowOnly({});
        } else if (operation == "tranzakcioAzonositoGeneralas") {
            call.AllowOnly({"posId"});
            call.Text("posId");
            outcome = bank.Run(tkTransactionIdGeneration,
                               Variables(call, tkTransactionIdGeneration, {"posId"}));
            KosarixTranzAzon result{call.Text("posId"), Field(outcome, "id"),
                                    Field(outcome, "timestamp"), Joined(outcome.messages)};
            WriteObject(writer, returned, returnName, "ns2:KosarixTranzAzon", result);
        } else if (operation == "tranzakcioStatuszLekerdezes") {
            const auto names = {"posId", "azonosito", "maxRekordSzam", "idoszakEleje",
                                "idoszakVege"};
            call.AllowOnly({"posId", "azonosito", "maxRekordSzam", "idoszakEleje", "idoszakVege"});
            for (const auto name : names)
                call.Text(name);
            outcome = bank.Run(tkTransactionQuery, Variables(call, tkTransactionQuery,
                                                             {"posId", "azonosito", "maxRekordSzam",
                                                              "idoszakEleje", "idoszakVege"}));
            WriteLista(writer, returned, returnName, call.Text("posId"), outcome);
        } else if (operation == "fizetesiTranzakcio") {
            call.AllowOnly({"posId",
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
                            "kereskedoiKozlemeny"});
            RequireForm(call, {"posId", "azonosito", "osszeg", "devizanem", "nyelvkod", "nevKell",
                               "orszagKell", "megyeKell", "telepulesKell", "iranyitoszamKell",
                               "utcaHazszamKell", "mailCimKell", "kozlemenyKell",
                               "vevoVisszaigazolasKell", "ugyfelRegisztracioKell",
                               "regisztraltUgyfelId", "shopMegjegyzes", "backURL"});
            RequireBooleans(call, {"nevKell", "orszagKell", "megyeKell", "telepulesKell",
                                   "iranyitoszamKell", "utcaHazszamKell", "mailCimKell",
                                   "kozlemenyKell", "vevoVisszaigazolasKell",
                                   "ugyfelRegisztracioKell", "ketlepcsosFizetes"});
            outcome = bank.Run(tkThreePartyPayment, Variables(call, tkThreePartyPayment,
                                                              {"posId",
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
                                                               "kereskedoiKozlemeny"}));
            WriteLista(writer, returned, returnName, call.Text("posId"), outcome);
        } else if (operation == "fizetesiTranzakcioKetszereplos") {
            call.AllowOnly({"posId", "azonosito", "osszeg", "devizanem", "nyelvkod",
                            "regisztraltUgyfelId", "kartyaszam", "cvc2cvv2", "kartyaLejarat",
                            "vevoNev", "vevoPostaCim", "vevoIPCim", "ertesitoMail", "ertesitoTel",
                            "ketlepcsosFizetes", "kereskedoiKozlemeny"});
            RequireForm(call,
                        {"posId", "azonosito", "osszeg", "devizanem", "nyelvkod",
                         "regisztraltUgyfelId", "kartyaszam", "cvc2cvv2", "kartyaLejarat",
                         "vevoNev", "vevoPostaCim", "vevoIPCim", "ertesitoMail", "ertesitoTel"});
            RequireBooleans(call, {"ketlepcsosFizetes"});
            outcome = bank.Run(
                tkTwoPartyPayment,
                Variables(call, tkTwoPartyPayment,
                          {"posId", "azonosito", "osszeg", "devizanem", "nyelvkod",
                           "regisztraltUgyfelId", "kartyaszam", "cvc2cvv2", "kartyaLejarat",
                           "vevoNev", "vevoPostaCim", "vevoIPCim", "ertesitoMail", "ertesitoTel",
                           "ketlepcsosFizetes", "kereskedoiKozlemeny"}));
            KosarixFizetesValasz result{call.Text("posId"), call.Text("azonosito"),
                                        Field(outcome, "timestamp"), Joined(outcome.messages),
                                        Field(outcome, "authorizationcode")};
            WriteObject(writer, returned, returnName, "ns2:KosarixFizetesValasz", result);
        } else if (operation == "fizetesiTranzakcioLezaras") {
            call.AllowOnly({"posId", "azonosito", "jovahagyo", "osszeg"});
            for (const auto name : {"posId", "azonosito", "osszeg"})
                call.Text(name);
            RequireBooleans(call, {"jovahagyo"});
            call.Boolean("jovahagyo");
            outcome = bank.Run(
                tkPaymentClosing,
                Variables(call, tkPaymentClosing, {"posId", "azonosito", "jovahagyo", "osszeg"}));
            KosarixFizetesValasz result{call.Text("posId"), call.Text("azonosito"),
                                        Field(outcome, "timestamp"), Joined(outcome.messages),
                                        Field(outcome, "authorizationcode")};
            WriteObject(writer, returned, returnName, "ns2:KosarixFizetesValasz", result);
        } else if (operation == "fizetesJovairas") {
            call.AllowOnly({"posId", "tranzakcioAzonosito", "osszeg"});
            for (const auto name : {"posId", "tranzakcioAzonosito", "osszeg"})
                call.Text(name);
            outcome =
                bank.Run(tkPaymentCrediting, Variables(call, tkPaymentCrediting,
                                                       {"posId", "tranzakcioAzonosito", "osszeg"}));
            KosarixFizetesJovairasValasz result{Joined(outcome.messages),
                                                Field(outcome, "authorizationcode"),
                                                Field(outcome, "mwtransactionid")};
            WriteObject(writer, returned, returnName, "ns2:KosarixFizetesJovairasValasz", result);
        } else {
            UnknownOperation(call, "ZAMKosarix");
        }
        if (!outcome.messages.empty())
            answer.summary += " " + Joined(outcome.messages);
        answer.body = writer.Envelope(operation, returned);
    });
}

} // namespace zkt::sandbox
