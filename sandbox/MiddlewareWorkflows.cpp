/*
 * Turns a client's start document into a run on the bank and a stored workflow instance. Start
 * finds the template's kind, Outcome parses and checks the document before it calls the bank, and
 * Keep stores whatever came back, refusals included, so that State can report it later by instance
 * id. An instance kept open is completed through Complete, either from Finish, when the caller
 * brings the outcome, or from State, which asks the bank for it.
 */
#include "sandbox/MiddlewareWorkflows.h"

#include "sandbox/Clock.h"
#include "sandbox/MessageCodes.h"
#include "sandbox/WorkflowAnswer.h"
#include "xml/XmlParse.h"

#include <libxml/parser.h>

#include <algorithm>

namespace zkt::sandbox {

namespace {

// A document that fails a check becomes an outcome with one message code, not an exception, so
// Start keeps an instance for it too.
WorkflowOutcome Refusal(std::string_view code)
{
    WorkflowOutcome outcome;
    outcome.messages.emplace_back(code);
    return outcome;
}

// The values of the kind's signed variables joined by "|", as the client
// built it before signing.
std::string SignatureText(const WorkflowVariables &variables, TTransactionKind kind)
{
    std::string text;
    // The kind is the index, so the lists must stand in the order of TTransactionKind. The order
    // of names within a list counts as well, since the signature covers the joined text.
    const auto names = SignatureFieldLists[kind];
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The separator goes before each value but the first and stays when a value is empty: "A",
        // "" and "C" give "A||C".
        if (i > 0)
            text += '|';
        text += variables.Value(names[i]);
    }
    return text;
}

// What getWorkflowState and the synchronous starts answer for an instance.
WorkflowState StateOf(WorkflowRecord record)
{
    return WorkflowState{.completed = record.completed,
                         .endTime = std::move(record.endTime),
                         .instanceId = std::move(record.instanceId),
                         .result = std::move(record.result),
                         .startTime = std::move(record.startTime),
                         .templateName = std::move(record.templateName),
                         .timeout = record.timeout};
}

// A start document's template name and variables, read as the parser meets
// them: every start reads one, and a tree of it cost more than the reading.
// The root StartWorkflow in no namespace; the first TemplateName and the
// first Variables among its children; each element in that a variable;
// every element's text is that of all the text within it.
class StartDocumentReader final : public XmlContentHandler {
  public:
    std::optional<StartDocument> Result()
    {
        // A well-formed document with another root, or without one of the two parts, gives
        // nullopt; an empty Variables element is accepted. FStart is moved out, so a reader gives
        // its result once.
        if (!FRootFits || !FTemplateSeen || !FVariablesSeen)
            return std::nullopt;
        return std::move(FStart);
    }

  private:
    void StartElement(std::string_view name, std::string_view ns, const XmlAttributes &) override
    {
        // depth is the element's own level, 0 for the root, and FDepth becomes that of its
        // children. Elements below level 2 start no capture, so their text goes to the variable
        // around them.
        const int depth = FDepth++;
        if (depth == 0) {
            FRootFits = name == "StartWorkflow" && ns.empty();
        } else if (depth == 1 && name == "TemplateName" && !FTemplateSeen) {
            FTemplateSeen = true;
            Capture(FStart.templateName, depth);
        } else if (depth == 1 && name == "Variables" && !FVariablesSeen) {
            FVariablesSeen = true;
            FInVariables = true;
        } else if (depth == 2 && FInVariables) {
            // The captured pointer leads into values and holds as long as nothing is added there.
            // The next variable is added after this one has closed, and closing ends the capture.
            Capture(FStart.variables.values.emplace_back(name, std::string()).second, depth);
        }
    }

    void EndElement() override
    {
        // After the decrement FDepth is the closing element's own level, so the capture ends with
        // the captured element itself and not with a child inside it.
        if (--FDepth == FCaptureDepth)
            FCapture = nullptr;
        if (FDepth == 1)
            FInVariables = false;
    }

    void Text(std::string_view text) override
    {
        // A parser may hand over one element's text in several pieces, hence the append. Text
        // outside a captured element, such as line breaks between variables, is dropped.
        if (FCapture)
            FCapture->append(text);
    }

    void Capture(std::string &text, int depth)
    {
        FCapture = &text;
        FCaptureDepth = depth;
    }

    StartDocument FStart;
    int FDepth = 0;
    bool FRootFits = false;
    bool FTemplateSeen = false;
    bool FVariablesSeen = false;
    bool FInVariables = false;
    std::string *FCapture = nullptr; // the text being read, of the element at FCaptureDepth
    // No element closes at level -1, so nothing matches before the first capture.
    int FCaptureDepth = -1;
};

} // namespace

// The base class is initialised first, so the message is built from templateName before the string
// is moved into the member.
UnknownTemplate::UnknownTemplate(std::string templateName)
    : Error("No startable workflow for the template \"" + templateName + "\"."),
      FTemplateName(std::move(templateName))
{
}

MiddlewareWorkflows::MiddlewareWorkflows(SandboxBank &bank, SandboxStore &store,
                                         const SignatureVerifier &verifier)
    : FBank(bank), FStore(store), FVerifier(verifier)
{
}

std::optional<StartDocument> ReadStartDocument(const std::string &document)
{
    StartDocumentReader reader;
    try {
        // arg1 arrived as text inside a UTF-8 envelope: its declaration still
        // names the encoding of the client's bytes, which no longer applies.
        ParseXmlContent(document, reader, XML_PARSE_IGNORE_ENC);
    } catch (const Error &) {
        return std::nullopt;
    }
    return reader.Result();
}

WorkflowOutcome MiddlewareWorkflows::Outcome(TTransactionKind kind, const std::string &templateName,
                                             const std::string &document, bool wait,
                                             PendingPage *pending)
{
    const auto start = ReadStartDocument(document);
    if (!start)
        return Refusal(MessageCode::BadDocument);
    // The name comes twice, in the call and in the document. kind was derived from the call's
    // name, so a differing document would be checked against another template's signature fields.
    if (start->templateName != templateName)
        return Refusal(MessageCode::TemplateMismatch);
    const WorkflowVariables &variables = start->variables;

    if (variables.Value(ClientCodeVariable) != ClientCodeValue)
        return Refusal(MessageCode::BadClientCode);
    if (!FVerifier.Accepts(SignatureText(variables, kind),
                           variables.Value(ClientSignatureVariable)))
        return Refusal(MessageCode::BadSignature);

    // With wait and a pending page the caller takes over the waiting and later calls Finish; with
    // wait alone this call lasts until the payment is finished. Without wait, pending does not
    // change the mode.
    const auto mode = !wait     ? SandboxBank::Wait::No
                      : pending ? SandboxBank::Wait::Deferred
                                : SandboxBank::Wait::UntilFinished;
    return FBank.Run(kind, variables, mode, pending);
}

WorkflowState MiddlewareWorkflows::Start(const std::string &templateName,
                                         const std::string &document, bool wait,
                                         std::vector<std::string> *messages, PendingPage *pending)
{
    const auto found = std::find(TemplateNames.begin(), TemplateNames.end(), templateName);
    if (found == TemplateNames.end())
        throw UnknownTemplate(templateName);
    // The position in the list becomes the enum value: the third name gives 2. TemplateNames,
    // TTransactionKind and SignatureFieldLists therefore have to change together.
    const auto kind = static_cast<TTransactionKind>(found - TemplateNames.begin());

    // Taken before the run, because a waiting payment can hold Outcome for long and that time
    // belongs between the instance's start and end.
    const auto started = NowMs();
    return Keep(templateName, Outcome(kind, templateName, document, wait, pending), started,
                messages);
}

WorkflowState MiddlewareWorkflows::Answered(const std::string &templateName,
                                            const WorkflowOutcome &outcome,
                                            std::vector<std::string> *messages)
{
    return Keep(templateName, outcome, NowMs(), messages);
}

WorkflowState MiddlewareWorkflows::Keep(const std::string &templateName,
                                        const WorkflowOutcome &outcome, std::int64_t startedMs,
                                        std::vector<std::string> *messages)
{
    const auto ended = NowMs();
    if (messages)
        *messages = outcome.messages;

    WorkflowRecord record;
    record.templateName = templateName;
    record.startTime = WorkflowTimeText(startedMs);
    record.completed = !outcome.pending;
    record.timeout = outcome.timedOut;
    // An open instance has no end time or answer yet. It remembers its first payment's key
    // instead, which State needs to ask the bank for the outcome.
    if (record.completed) {
        record.endTime = WorkflowTimeText(ended);
        record.result = WriteWorkflowAnswer(outcome);
    } else if (!outcome.payments.empty()) {
        record.posId = outcome.payments.front().posId;
        record.transactionId = outcome.payments.front().transactionId;
    }
    // The instance number is drawn and used within one transaction. The lambda writes instanceId
    // into the outer record, which is returned below.
    FStore.Transaction([&](SandboxStore::Session &s) {
        record.instanceId = Numbered("", s.NextNumber("workflow"), 12);
        s.InsertWorkflow(record);
    });
    return StateOf(std::move(record));
}

void MiddlewareWorkflows::Complete(WorkflowRecord &record, const WorkflowOutcome &outcome)
{
    // A completed instance keeps its first end time and answer when it is completed again, and an
    // outcome that is still pending changes nothing.
    if (record.completed || outcome.pending)
        return;
    record.completed = true;
    record.timeout = outcome.timedOut;
    record.endTime = WorkflowTimeText(NowMs());
    record.result = WriteWorkflowAnswer(outcome);
    FStore.Transaction([&](SandboxStore::Session &s) { s.UpdateWorkflow(record); });
}

WorkflowState MiddlewareWorkflows::Finish(const std::string &instanceId,
                                          const WorkflowOutcome &outcome,
                                          std::vector<std::string> *messages)
{
    if (messages)
        *messages = outcome.messages;
    auto record =
        FStore.Transaction([&](SandboxStore::Session &s) { return s.FindWorkflow(instanceId); });
    if (!record)
        throw Error("No workflow instance \"" + instanceId + "\".");
    Complete(*record, outcome);
    return StateOf(std::move(*record));
}

std::optional<WorkflowState> MiddlewareWorkflows::State(const std::string &instanceId)
{
    auto record =
        FStore.Transaction([&](SandboxStore::Session &s) { return s.FindWorkflow(instanceId); });
    if (!record)
        return std::nullopt;
    // Asking for the state can also complete an open instance: Complete stores the bank's outcome
    // unless that is still pending. An instance without a posId is reported as it stands.
    if (!record->completed && !record->posId.empty())
        Complete(*record, FBank.ThreePartyOutcome(record->posId, record->transactionId));
    return StateOf(std::move(*record));
}

} // namespace zkt::sandbox
