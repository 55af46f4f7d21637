/*
 * Answers SOAP calls to the sandbox's two services: the middleware's generic workflow calls and
 * the bank's typed calls. Both handlers run inside Answering, which reads the envelope and turns
 * exceptions into fault envelopes. Each looks up the operation, gathers the call's facts and lets
 * a faults file's rule act first; only then does it check the arguments, run the workflow and
 * write the result. A start that leaves a pending page also gets a PageWait, whose resume closure
 * later writes a fresh answer from the settled outcome. That closure outlives the handler, so it
 * copies what it needs from the call and settings, while the workflows or bank object it refers to
 * must outlive it.
 */
#include "sandbox/ServiceEndpoints.h"

#include "sandbox/PaymentRules.h"
#include "sandbox/ServiceOperations.h"
#include "sandbox/SoapServerMessages.h"
#include "services/SoapEnvelope.h"
#include "services/SoapNamespaces.h"
#include "services/uKosarixClient.h"

#include <algorithm>
#include <iterator>

namespace zkt::sandbox {

namespace {

// Goes into the errorCode element of the NoStartableWorkflowException detail, when a start names
// an unknown template.
constexpr std::string_view NoStartableWorkflowErrorCode = "ISMERETLENSABLON";
constexpr std::string_view SandboxShopName = "ZAM Kosarix Sandbox";
constexpr std::string_view ServerFaultCode = "SOAP-ENV:Server";

// Message codes as one comma-separated text: two codes "A" and "B" give "A,B", and an empty list
// gives an empty text.
std::string Joined(const std::vector<std::string> &codes)
{
    std::string text;
    for (const auto &code : codes)
        text += (text.empty() ? "" : ",") + code;
    return text;
}

// Throws for Answering to turn into a client fault. Being noreturn, it lets the handlers use their
// operation pointer after the null check without another branch.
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
    // Declared outside the try, so the operation, summary and rule a handler noted before it threw
    // are still in the answer that carries the fault.
    EndpointAnswer answer;
    // Replaces the body but only adds to the summary: a failed getWorkflowState reads
    // "getWorkflowState fault: " and the code, while a call that fails before its operation is
    // known starts with "fault: ".
    const auto fault = [&answer](std::string_view code, std::string_view message,
                                 std::string_view detail = {}) {
        answer.status = 500;
        answer.body = FaultEnvelope(code, message, detail);
        answer.summary += (answer.summary.empty() ? "" : " ") + std::string("fault: ");
        answer.summary += code;
    };
    // The std::exception handler has to stay last, because it also takes whatever derives from it;
    // placed earlier, it would swallow the typed detail and the client fault codes.
    try {
        const SoapCall call = SoapCall::Read(body);
        handle(call, answer);
    } catch (const UnknownTemplate &unknown) {
        // Only ns1 is declared here. The xsi and xsd prefixes used in the detail must be declared
        // by the envelope that FaultEnvelope puts around it.
        std::string detail = "<ns1:NoStartableWorkflowException xmlns:ns1=\"";
        detail.append(MWAccessNamespace)
            .append("\" xsi:type=\"ns1:NoStartableWorkflowException\">");
        RpcResponseWriter::Simple(detail, "errorCode", "xsd:string", NoStartableWorkflowErrorCode);
        detail += "</ns1:NoStartableWorkflowException>";
        fault(ServerFaultCode, unknown.what(), detail);
    } catch (const SoapClientFault &failure) {
        fault(failure.FaultCode(), failure.what());
    } catch (const std::exception &failure) {
        fault(ServerFaultCode, failure.what());
    }
    // Added after the handler and the catches, so the log names the acting rule whether the call
    // succeeded, was answered by the rule or ended in a fault.
    if (answer.rule)
        answer.summary +=
            " rule: " + answer.rule->label + ": " + DescribeAction(answer.rule->action);
    return answer;
}

// The table from WorkflowStateFields decides the order, names and types of the elements; a new
// field belongs there. A member is a pointer to either a bool or a string of WorkflowState, and
// "result" alone is picked out by name to be sent as Base64.
void WriteWorkflowState(RpcResponseWriter &writer, std::string &out, const std::string &name,
                        const WorkflowState &state)
{
    writer.Complex(out, name, "ns2:" + std::string(WorkflowStateType), [&](std::string &c) {
        for (const auto &field : WorkflowStateFields()) {
            if (const auto *flag = std::get_if<bool WorkflowState::*>(&field.member))
                RpcResponseWriter::Simple(c, field.name, field.xsdType,
                                          state.*(*flag) ? "true" : "false");
            else if (field.name == "result")
                RpcResponseWriter::Base64(c, field.name, field.xsdType, state.result);
            else
                RpcResponseWriter::Simple(c, field.name, field.xsdType,
                                          state.*
                                              std::get<std::string WorkflowState::*>(field.member));
        }
    });
}

// A typed object property by property, in declaration order.
template <class T>
void WriteProperties(std::string &out, const T &object,
                     std::span<const RemotableProperty<T>> properties)
{
    // Each member is a pointer to a string or a bool of T. A property of a third type would make
    // std::get throw, so such a type needs a branch of its own here.
    for (const auto &property : properties) {
        if (const auto *text = std::get_if<std::string T::*>(&property.member))
            RpcResponseWriter::Simple(out, property.name, "xsd:string", object.*(*text));
        else
            RpcResponseWriter::Simple(out, property.name, "xsd:boolean",
                                      object.*std::get<bool T::*>(property.member) ? "true"
                                                                                   : "false");
    }
}

// T has to offer a static Properties() listing its members. The type is written as given, so the
// caller supplies the namespace prefix too.
template <class T>
void WriteObject(RpcResponseWriter &writer, std::string &out, const std::string &name,
                 std::string_view type, const T &object)
{
    writer.Complex(out, name, type, [&](std::string &content) {
        WriteProperties(content, object, T::Properties());
    });
}

// Maps a stored payment to the record the bank's service returns. The shop name is the same for
// every payment, and mailAddressNeeded fills two flags, ertesitesiCimKell and mailCimKell.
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

// Looks at the first record only and takes the first field of that name. Without a record or such
// a field the text is empty, so a refused outcome can go through the same writing code as a
// successful one.
std::string Field(const WorkflowOutcome &outcome, std::string_view name)
{
    if (outcome.records.empty())
        return {};
    for (const auto &[field, value] : outcome.records.front())
        if (field == name)
            return value;
    return {};
}

// Checks a typed call's arguments (the short form's all there, the long
// form's last ones all or none, Booleans that read as such) and turns them
// into the workflow variables the direct road would carry, through the screen
// input names of the kind's input name map.
WorkflowVariables ReadTypedCall(const SoapCall &call, const ServiceOperation &operation)
{
    // Unknown arguments are refused before the form is chosen, so a misspelt name is reported as
    // such instead of silently selecting the short form.
    call.AllowOnly(operation.arguments);
    const auto longTail = operation.arguments.subspan(operation.shortForm);
    // One argument of the tail is enough to select the long form, and then the whole list is
    // required. With five arguments and a shortForm of 3, sending the fourth alone makes the fifth
    // mandatory as well.
    const bool longForm = std::any_of(longTail.begin(), longTail.end(),
                                      [&](std::string_view name) { return call.Has(name); });
    const auto form =
        longForm ? operation.arguments : operation.arguments.first(operation.shortForm);
    // The returned texts are dropped; the calls are made for the check that each argument of the
    // chosen form is there.
    for (const auto name : form)
        call.Text(name);
    // Checked only when present, and only for being readable: the variable built below still
    // carries the text as the caller sent it.
    for (const auto name : operation.booleans)
        if (call.Has(name))
            call.Boolean(name);

    // Needs an operation with a kind; HandleKosarix answers those without one before it gets here.
    const NameValueList &map = InputNameMaps()[*operation.kind];
    WorkflowVariables variables;
    for (const auto name : form) {
        // These arguments are called differently in the typed service than in the input name map,
        // so they are translated before the lookup. A new argument whose name differs from its
        // screen name needs a case here.
        std::string_view screenName = name;
        if (name == "azonosito" || name == "tranzakcioAzonosito")
            screenName = "tranz.azon";
        else if (name == "ketlepcsosFizetes")
            screenName = "ketlepcsos";
        // The map turns the screen name into the workflow's variable name; an argument the map
        // does not list keeps its own name.
        const auto index = map.IndexOfName(screenName);
        variables.values.emplace_back(
            index ? std::string(map.ValueFromIndex(*index)) : std::string(name), call.Text(name));
    }
    return variables;
}

// Wraps the payments in a list object. With no payments it still carries the POS and the message
// codes, so a refusal has the same shape as a result.
void WriteLista(RpcResponseWriter &writer, std::string &out, const std::string &name,
                const std::string &posId, const WorkflowOutcome &outcome)
{
    KosarixFizetesAdatokLista list;
    list.posId = posId;
    list.valaszKod = Joined(outcome.messages);
    writer.Complex(
        out, name, "ns2:" + std::string(FizetesAdatokListaType), [&](std::string &content) {
            WriteProperties(content, list, KosarixFizetesAdatokLista::Properties());
            writer.Array(content, "kosarixFizetesAdatok", "ns2:" + std::string(FizetesAdatokType),
                         outcome.payments.size(), [&](std::string &item, std::size_t i) {
                             WriteProperties(item, PaymentRecord(outcome.payments[i]),
                                             KosarixFizetesAdatok::Properties());
                         });
        });
}

// What a faults file's rule may match of a middleware call. The start
// document is read only when a rule asks for the POS or the amount.
CallFacts FactsOfStart(const SoapCall &call, const ServiceOperation &operation)
{
    // Has is asked before each Text, so a missing argument leaves a fact empty instead of
    // throwing, and a rule can act even on an incomplete call. The facts grow step by step: an
    // unknown template still gives its name, but no POS or amount.
    CallFacts facts{.operation = operation.name, .answersWithCodes = operation.answersWithCodes};
    if (!operation.takesTemplate || !call.Has("arg0"))
        return facts;
    facts.templateName = call.Text("arg0");
    const auto kind = std::find(TemplateNames.begin(), TemplateNames.end(), facts.templateName);
    if (kind == TemplateNames.end() || !call.Has("arg1"))
        return facts;
    // A document that cannot be read leaves the POS and the amount empty; the start itself deals
    // with it later.
    if (const auto document = ReadStartDocument(call.Text("arg1"))) {
        // The position in TemplateNames is used as the index into InputNameMaps, so the two tables
        // must keep the same order. The map then gives the variable names under which this
        // template carries the POS and the amount.
        const NameValueList &map = InputNameMaps()[kind - TemplateNames.begin()];
        facts.posId = document->variables.Value(map.Value("posId"));
        facts.amount = document->variables.Value(map.Value("osszeg"));
    }
    return facts;
}

// The typed counterpart of FactsOfStart: the template follows from the operation's kind, and the
// POS and amount are plain arguments. They are read only if present, as ReadTypedCall checks for
// missing ones afterwards.
CallFacts FactsOfTypedCall(const SoapCall &call, const ServiceOperation &operation)
{
    CallFacts facts{.operation = operation.name, .answersWithCodes = operation.answersWithCodes};
    if (operation.kind)
        facts.templateName = TemplateNames[*operation.kind];
    if (call.Has("posId"))
        facts.posId = call.Text("posId");
    if (call.Has("osszeg"))
        facts.amount = call.Text("osszeg");
    return facts;
}

// Notes the rule that acts on the call in the answer; true when the rule
// answers in the bank's stead. The answer is then written here, or, for an
// HTTP status and what happens to the connection, by the server.
bool AnsweredByRule(const FaultRules &faults, const CallFacts &facts,
                    const RpcResponseWriter &writer, EndpointAnswer &answer)
{
    // Stored even when false is returned: RuleMessage reads it again for a message rule, and
    // Answering adds it to the summary.
    answer.rule = faults.Acting(facts);
    if (!answer.rule)
        return false;
    const FaultAction &action = answer.rule->action;
    switch (action.kind) {
    // A message rule does not end the call here. The handler goes on and uses the rule's code as a
    // refused outcome, so the answer keeps the operation's normal shape.
    case FaultAction::Kind::None:
    case FaultAction::Kind::Message:
        return false;
    case FaultAction::Kind::Fault:
        answer.status = 500;
        answer.body = FaultEnvelope(ServerFaultCode, action.text);
        answer.summary += " fault: " + std::string(ServerFaultCode);
        return true;
    // Sends the first half of a proper envelope, cut by integer division: of 301 bytes, 150
    // remain. The closing tags are missing, so the client's XML parser has to fail.
    case FaultAction::Kind::Malformed: {
        const std::string whole = writer.Envelope(facts.operation, {});
        answer.body = whole.substr(0, whole.size() / 2);
        return true;
    }
    // Nothing is written here; the server finds what to do in answer.rule.
    case FaultAction::Kind::HttpStatus:
    case FaultAction::Kind::Reset:
    case FaultAction::Kind::Empty:
        return true;
    }
    return false;
}

// The message code a rule puts in the answer in place of the bank's outcome.
const std::string *RuleMessage(const EndpointAnswer &answer)
{
    // Points into the rule held by the answer, so it must not be used after answer.rule is changed
    // or the answer is gone.
    return answer.rule && answer.rule->action.kind == FaultAction::Kind::Message
               ? &answer.rule->action.text
               : nullptr;
}

// The answer of a waiting start once woken, written by write into a fresh
// answer; a failure (the store's, say) becomes a server fault.
template <class Write>
std::optional<EndpointAnswer> Resumed(Write write)
{
    // A new answer is made on each call, so nothing half written survives an attempt that ends in
    // nullopt, which means the payment is not settled yet. When write throws, the operation and
    // summary it had set are kept and the fault is added to them.
    EndpointAnswer answer;
    try {
        if (!write(answer))
            return std::nullopt;
    } catch (const std::exception &failure) {
        answer.status = 500;
        answer.body = FaultEnvelope(ServerFaultCode, failure.what());
        answer.summary += " fault: " + std::string(ServerFaultCode);
    }
    return answer;
}

} // namespace

// Serves the generic calls, whose arguments are positional: arg0 is the template or instance and
// arg1 the start document. A waiting start sets answer.waiting beside its first answer.
EndpointAnswer HandleMWAccess(MiddlewareWorkflows &workflows, const EndpointSettings &settings,
                              std::string_view body)
{
    return Answering(body, [&](const SoapCall &call, EndpointAnswer &answer) {
        // Both the namespace and the name must match; an operation name under a foreign namespace
        // is as unknown as a wrong name.
        const ServiceOperation *operation =
            call.OperationNamespace() == MWAccessNamespace
                ? FindOperation(MWAccessOperations(), call.Operation())
                : nullptr;
        if (!operation)
            UnknownOperation(call, "MWAccess");
        const std::string &name = call.Operation();
        answer.operation = name;
        answer.summary = name;
        RpcResponseWriter writer(MWAccessNamespace, MWAccessNamespace, settings.multiref);
        // The journal files a start under its template and POS.
        const CallFacts facts = FactsOfStart(call, *operation);
        answer.templateName = facts.templateName;
        answer.posId = facts.posId;
        // Asked before AllowOnly, so a rule can answer a call whose arguments would be refused.
        // The template and POS are noted before it, so an answer given by a rule has them too.
        if (settings.faults && AnsweredByRule(*settings.faults, facts, writer, answer))
            return;
        call.AllowOnly(operation->arguments);
        const std::string returnName = name + "Return";
        if (name == "getWorkflowState") {
            std::string returned;
            const auto state = workflows.State(call.Text("arg0"));
            if (!state)
                throw SoapClientFault("No workflow instance \"" + call.Text("arg0") + "\".");
            WriteWorkflowState(writer, returned, returnName, *state);
            answer.body = writer.Envelope(name, returned);
        } else if (operation->takesTemplate) {
            const std::string &templateName = call.Text("arg0");
            const std::string &document = call.Text("arg1");
            for (const auto argument : operation->arguments)
                call.Text(argument); // the organisation, ignored
            // The operation's name decides whether Start is asked to wait, and its return type
            // decides the shape of the answer: xsd:string gives the bare instance id, other types
            // the full workflow state.
            const bool wait = name.starts_with("startWorkflowSynch");
            const bool simple = operation->returnType == "xsd:string";
            // The envelope of a start's state, now or once its wait is over.
            const auto write = [name, returnName, templateName, simple,
                                multiref = settings.multiref](
                                   EndpointAnswer &out, const WorkflowState &state,
                                   const std::vector<std::string> &codes) {
                out.summary.append(" ").append(templateName);
                out.summary.append(" ").append(codes.empty() ? std::string("-") : Joined(codes));
                RpcResponseWriter writer(MWAccessNamespace, MWAccessNamespace, multiref);
                std::string returned;
                // Room for a workflow state with a start's answer, written at once.
                returned.reserve(2048);
                if (simple)
                    RpcResponseWriter::Simple(returned, returnName, "xsd:string", state.instanceId);
                else
                    WriteWorkflowState(writer, returned, returnName, state);
                out.body = writer.Envelope(name, returned);
            };
            std::vector<std::string> messages;
            const std::string *ruleMessage = RuleMessage(answer);
            PendingPage pending;
            // With a message rule the start document is not run: the refused outcome is recorded
            // as the workflow's answer, and pending stays without a ticket, so no wait follows.
            const WorkflowState state =
                ruleMessage ? workflows.Answered(templateName, Refused(*ruleMessage), &messages)
                            : workflows.Start(templateName, document, wait, &messages, &pending);
            // Written even when a wait follows, so the answer already holds the workflow's state
            // as it stands at the start.
            write(answer, state, messages);
            if (!pending.ticket)
                return;
            answer.waiting = std::make_shared<PageWait>();
            // Page is a raw pointer on purpose: a shared_ptr captured here would make the PageWait
            // own itself through its resume and never be freed. Resume may therefore run only
            // while the PageWait is alive.
            answer.waiting->resume = [&workflows, write, name, instanceId = state.instanceId,
                                      page = answer.waiting.get()](PaymentWaits::Woken woken,
                                                                   bool clientGone) {
                return Resumed([&](EndpointAnswer &out) {
                    out.operation = name;
                    out.summary = name;
                    // No outcome with the client still there means going on waiting, so false is
                    // returned. If the client has gone, the answer is completed from the state the
                    // workflow has now, which relies on the instance being known to workflows.
                    auto outcome = workflows.Bank().Settle(page->page, woken);
                    if (!outcome && !clientGone)
                        return false;
                    std::vector<std::string> codes;
                    const WorkflowState settled =
                        outcome ? workflows.Finish(instanceId, *outcome, &codes)
                                : *workflows.State(instanceId);
                    write(out, settled, codes);
                    return true;
                });
            };
            // The closure looks into the page only when it runs, so the page can be moved in after
            // the closure is made; it must be there before resume is first called.
            answer.waiting->page = std::move(pending);
        } else {
            answer.body = writer.Envelope(name, {});
        }
    });
}

// Serves the typed calls. Unlike the middleware, it keeps no workflow instance: the bank's outcome
// is written straight into the operation's own return type.
EndpointAnswer HandleKosarix(SandboxBank &bank, const EndpointSettings &settings,
                             std::string_view body)
{
    return Answering(body, [&](const SoapCall &call, EndpointAnswer &answer) {
        const ServiceOperation *operation =
            call.OperationNamespace() == KosarixServiceNamespace
                ? FindOperation(KosarixOperations(), call.Operation())
                : nullptr;
        if (!operation)
            UnknownOperation(call, "ZAMKosarix");
        const std::string &name = call.Operation();
        answer.operation = name;
        answer.summary = name;
        RpcResponseWriter writer(KosarixServiceNamespace, KosarixModelNamespace, settings.multiref);
        const CallFacts facts = FactsOfTypedCall(call, *operation);
        answer.templateName = facts.templateName;
        answer.posId = facts.posId;
        if (settings.faults && AnsweredByRule(*settings.faults, facts, writer, answer))
            return;
        if (!operation->kind) { // ping
            std::string returned;
            call.AllowOnly(operation->arguments);
            answer.body = writer.Envelope(name, returned);
            return;
        }

        // Comes after the rules, so a rule that answers itself hides argument errors, while a
        // message rule still needs a well-formed call.
        const WorkflowVariables variables = ReadTypedCall(call, *operation);
        const std::string *ruleMessage = RuleMessage(answer);
        PendingPage pending;
        // The bank is asked not to block: a payment that needs its page comes back with a ticket
        // in pending. A message rule bypasses the bank, so nothing is stored and nothing waits.
        const WorkflowOutcome outcome =
            ruleMessage
                ? Refused(*ruleMessage)
                : bank.Run(*operation->kind, variables, SandboxBank::Wait::Deferred, &pending);
        // The transaction id is echoed only in these two kinds' answers, so it is read from the
        // call only for them.
        const bool paying =
            *operation->kind == tkTwoPartyPayment || *operation->kind == tkPaymentClosing;
        // Copies the texts for use after the handler has returned. The operation is captured as a
        // pointer, so the table from KosarixOperations must outlive the wait.
        const auto write = [name, operation, posId = call.Text("posId"),
                            azonosito = paying ? call.Text("azonosito") : std::string(),
                            multiref = settings.multiref](EndpointAnswer &out,
                                                          const WorkflowOutcome &outcome) {
            RpcResponseWriter writer(KosarixServiceNamespace, KosarixModelNamespace, multiref);
            std::string returned;
            const std::string returnName = name + "Return";
            const std::string codes = Joined(outcome.messages);
            const std::string type = "ns2:" + std::string(operation->returnType);
            // Queries and three-party payments share the list form; the other kinds each fill an
            // object of named fields, where a field the outcome lacks is written empty. A new kind
            // needs a case here, or its answer is an envelope without a return value.
            switch (*operation->kind) {
            case tkTransactionIdGeneration:
                WriteObject(writer, returned, returnName, type,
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
                    writer, returned, returnName, type,
                    KosarixFizetesValasz{.posId = posId,
                                         .azonosito = azonosito,
                                         .teljesites = Field(outcome, "timestamp"),
                                         .valaszKod = codes,
                                         .authorizaciosKod = Field(outcome, "authorizationcode")});
                break;
            case tkPaymentCrediting:
                WriteObject(writer, returned, returnName, type,
                            KosarixFizetesJovairasValasz{
                                .valaszKod = codes,
                                .authorizaciosKod = Field(outcome, "authorizationcode"),
                                .mwAzonosito = Field(outcome, "mwtransactionid")});
                break;
            }
            out.summary += " " + codes;
            out.body = writer.Envelope(name, returned);
        };
        write(answer, outcome);
        if (!pending.ticket)
            return;
        answer.waiting = std::make_shared<PageWait>();
        // The first outcome is copied in because there is no workflow record to fall back on: when
        // the client has gone before the payment is settled, the answer is written from it again.
        // Page is a raw pointer for the same ownership reason as in HandleMWAccess.
        answer.waiting->resume = [&bank, write, name, outcome, page = answer.waiting.get()](
                                     PaymentWaits::Woken woken, bool clientGone) {
            return Resumed([&](EndpointAnswer &out) {
                out.operation = name;
                out.summary = name;
                auto settled = bank.Settle(page->page, woken);
                if (!settled && !clientGone)
                    return false;
                write(out, settled ? *settled : outcome);
                return true;
            });
        };
        answer.waiting->page = std::move(pending);
    });
}

} // namespace zkt::sandbox
