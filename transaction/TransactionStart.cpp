/*
 * Carries out the call of a transaction on either road and gives its failures a common form. The
 * direct road obtains the document's text, gets a workflow state from the demo folder or the
 * middleware, parses the result once and writes the log entry from that parse. A failure before
 * the state exists is logged first and thrown afterwards. The indirect road chooses the merchant
 * server's operation by kind, fills its arguments from the input rows and writes no log entry.
 */
#include "transaction/TransactionStart.h"

#include "transaction/DemoWorkflowState.h"
#include "transaction/InputReading.h"

namespace zkt {

namespace {

// For calls that came back without an exception but left nothing to work with.
constexpr const char *NoWorkflowState = "The middleware answered without a workflow state.";
constexpr const char *NoServiceResult = "The merchant server answered without a result.";

} // namespace

FailureClass FailureClassOf(const std::exception &failure)
{
    // A CallFailure has to be asked first, since its own type no longer shows the cause: an
    // HttpStatusFailure wrapped in one still gives HttpStatus here, where the later tests would
    // end at Other.
    if (const auto *call = dynamic_cast<const CallFailure *>(&failure))
        return call->Class();
    if (dynamic_cast<const ConnectionFailure *>(&failure))
        return FailureClass::Connection;
    if (dynamic_cast<const HttpStatusFailure *>(&failure))
        return FailureClass::HttpStatus;
    if (dynamic_cast<const ERemotableException *>(&failure))
        return FailureClass::SoapFault;
    return FailureClass::Other;
}

std::shared_ptr<WorkflowState> StartWorkflowDirect(const TInputXml &document,
                                                   const DirectRoadAnswerSource &source,
                                                   TransactionLog &log)
{
    // The parsed answer is dropped here. A caller that wants to read the result from the state
    // must leave source.keepResult true, or it finds an empty string after a successful parse.
    return StartAndReadWorkflowDirect(document, source, log).state;
}

DirectRoadStart StartAndReadWorkflowDirect(const TInputXml &document,
                                           const DirectRoadAnswerSource &source,
                                           TransactionLog &log)
{
    // Tells the handler below whether the text could be made. If Utf8Text itself threw, the log
    // gets a null document and does not try the same serialising again.
    bool textObtained = false;
    std::shared_ptr<WorkflowState> state;
    try {
        std::string made;
        if (!source.documentText)
            made = document.Utf8Text();
        // Binds to the caller's text or to made without a copy; made is declared outside the if so
        // that it outlives the call.
        const std::string &text = source.documentText ? *source.documentText : made;
        textObtained = true;
        if (source.demoMode) {
            state = std::make_shared<WorkflowState>(
                DemoWorkflowState(document.TemplateName(), source.demoFolder));
        } else {
            // Thrown inside the try, so a missing service is logged and reported like a failed
            // call.
            if (!source.service)
                throw Error("No middleware service to call.");
            // The call touches only what it is given here.
            std::optional<WorkflowState> answer;
            // The template name is copied, but answer, source and text are references into this
            // frame. A runner that uses another thread must therefore not return before the call
            // has ended.
            const auto call = [&answer, &source, templateName = document.TemplateName(), &text] {
                // A prepared envelope is sent as it is, without the name and text given here, so
                // it must have been made from this same document.
                answer = source.request
                             ? source.service->startWorkflowSynchPrepared(*source.request)
                             : source.service->startWorkflowSynch(templateName, text);
            };
            if (source.runCall)
                source.runCall(call);
            else
                call();
            // Also reached when a runner returns without having run the call.
            if (!answer)
                throw Error(NoWorkflowState);
            state = std::make_shared<WorkflowState>(std::move(*answer));
        }
    } catch (const std::exception &failure) {
        // The log entry comes before the throw. If it cannot be written, the exception thrown
        // carries both failures, so the call's own reason is not lost behind the log's.
        try {
            log.LogTransactionFailed(document.TemplateName(), textObtained ? &document : nullptr,
                                     failure.what());
        } catch (const LogWriteError &logFailure) {
            throw UnloggedCallFailure(logFailure, failure);
        }
        throw CallFailure(failure);
    }
    std::optional<TOutputXml> answer;
    // The workflow has been started by now, so an unreadable result is not thrown as a failed
    // call: the caller gets the state with no answer and can find out the reason by reading the
    // result again.
    try {
        answer = TOutputXml::Create(state->result);
        // Swapping with an empty string gives the memory back, where clear() may keep the buffer.
        // It follows the parse, so a result that could not be read is kept whatever keepResult
        // says.
        if (!source.keepResult)
            std::string().swap(state->result);
    } catch (...) {
        // The entry ends after the answer's caption; the display reports the reason.
    }
    std::optional<std::string> answerText;
    // The entry is written before the return below moves the state and the answer away.
    log.LogTransactionStarted(document, *state, answer ? &*answer : nullptr,
                              source.keepAnswerText ? &answerText : nullptr);
    return {std::move(state), std::move(answer), std::move(answerText)};
}

namespace {

// The rows are named like the fields, except that azonosito comes from "tranz.azon". Only the Kell
// fields are read as booleans; osszeg and the others stay text.
ThreePartyPaymentArguments ThreePartyArguments(const NameValueList &in)
{
    ThreePartyPaymentArguments a;
    a.posId = ReadInput(in, "posId");
    a.azonosito = ReadInput(in, "tranz.azon");
    a.osszeg = ReadInput(in, "osszeg");
    a.devizanem = ReadInput(in, "devizanem");
    a.nyelvkod = ReadInput(in, "nyelvkod");
    a.nevKell = ReadBooleanInput(in, "nevKell");
    a.orszagKell = ReadBooleanInput(in, "orszagKell");
    a.megyeKell = ReadBooleanInput(in, "megyeKell");
    a.telepulesKell = ReadBooleanInput(in, "telepulesKell");
    a.iranyitoszamKell = ReadBooleanInput(in, "iranyitoszamKell");
    a.utcaHazszamKell = ReadBooleanInput(in, "utcaHazszamKell");
    a.mailCimKell = ReadBooleanInput(in, "mailCimKell");
    a.kozlemenyKell = ReadBooleanInput(in, "kozlemenyKell");
    a.vevoVisszaigazolasKell = ReadBooleanInput(in, "vevoVisszaigazolasKell");
    a.ugyfelRegisztracioKell = ReadBooleanInput(in, "ugyfelRegisztracioKell");
    a.regisztraltUgyfelId = ReadInput(in, "regisztraltUgyfelId");
    a.shopMegjegyzes = ReadInput(in, "shopMegjegyzes");
    a.backURL = ReadInput(in, "backURL");
    return a;
}

// Here too azonosito comes from "tranz.azon"; no field is read as a boolean.
TwoPartyPaymentArguments TwoPartyArguments(const NameValueList &in)
{
    TwoPartyPaymentArguments a;
    a.posId = ReadInput(in, "posId");
    a.azonosito = ReadInput(in, "tranz.azon");
    a.osszeg = ReadInput(in, "osszeg");
    a.devizanem = ReadInput(in, "devizanem");
    a.nyelvkod = ReadInput(in, "nyelvkod");
    a.regisztraltUgyfelId = ReadInput(in, "regisztraltUgyfelId");
    a.kartyaszam = ReadInput(in, "kartyaszam");
    a.cvc2cvv2 = ReadInput(in, "cvc2cvv2");
    a.kartyaLejarat = ReadInput(in, "kartyaLejarat");
    a.vevoNev = ReadInput(in, "vevoNev");
    a.vevoPostaCim = ReadInput(in, "vevoPostaCim");
    a.vevoIPCim = ReadInput(in, "vevoIPCim");
    a.ertesitoMail = ReadInput(in, "ertesitoMail");
    a.ertesitoTel = ReadInput(in, "ertesitoTel");
    return a;
}

// The long form when "ketlepcsos" holds any text at all, "false" included.
template <class Long, class Short>
std::optional<Long> LongForm(const NameValueList &in, const Short &shortForm)
{
    // Presence and value are judged apart: "false" still selects the long form, and BooleanInput
    // then decides what ketlepcsosFizetes holds.
    const std::string twoStaged = ReadInput(in, "ketlepcsos");
    if (twoStaged.empty())
        return std::nullopt;
    Long a;
    // Fills the part the long form shares with the short one, so only the two extra fields are
    // left to read.
    static_cast<Short &>(a) = shortForm;
    a.ketlepcsosFizetes = BooleanInput(twoStaged);
    a.kereskedoiKozlemeny = ReadInput(in, "kereskedoiKozlemeny");
    return a;
}

// Turns an empty answer into an error and wraps a present one in the variant, so the operations'
// different result classes leave Call as one type.
template <class T>
ServiceResult Required(std::optional<T> result)
{
    if (!result)
        throw Error(NoServiceResult);
    return std::move(*result);
}

ServiceResult Call(TTransactionKind kind, const NameValueList &in, KosarixService &service)
{
    switch (kind) {
    case tkThreePartyPayment: {
        const auto shortForm = ThreePartyArguments(in);
        // The argument's type selects the overload of the operation, so the long form has to be
        // tried first and the short one is the fallback.
        if (const auto longForm = LongForm<ThreePartyPaymentLongArguments>(in, shortForm))
            return Required(service.fizetesiTranzakcio(*longForm));
        return Required(service.fizetesiTranzakcio(shortForm));
    }
    case tkTwoPartyPayment: {
        const auto shortForm = TwoPartyArguments(in);
        if (const auto longForm = LongForm<TwoPartyPaymentLongArguments>(in, shortForm))
            return Required(service.fizetesiTranzakcioKetszereplos(*longForm));
        return Required(service.fizetesiTranzakcioKetszereplos(shortForm));
    }
    case tkTransactionIdGeneration:
        return Required(service.tranzakcioAzonositoGeneralas(ReadInput(in, "posId")));
    case tkTransactionQuery:
        // These arguments are all read as text, so the compiler would not notice two of them
        // swapped; their order must follow the operation's parameters.
        return Required(service.tranzakcioStatuszLekerdezes(
            ReadInput(in, "posId"), ReadInput(in, "tranz.azon"), ReadInput(in, "maxRekordszam"),
            ReadInput(in, "idoszakEleje"), ReadInput(in, "idoszakVege")));
    case tkPaymentClosing:
        return Required(service.fizetesiTranzakcioLezaras(
            ReadInput(in, "posId"), ReadInput(in, "tranz.azon"), ReadBooleanInput(in, "jovahagyo"),
            ReadInput(in, "osszeg")));
    case tkPaymentCrediting:
        return Required(service.fizetesJovairas(ReadInput(in, "posId"), ReadInput(in, "tranz.azon"),
                                                ReadInput(in, "osszeg")));
    }
    // Each case returns, so only a value outside the listed kinds gets here.
    throw Error("Unknown transaction kind " + std::to_string(static_cast<int>(kind)) + ".");
}

} // namespace

std::shared_ptr<ServiceResult>
CallMerchantServer(TTransactionKind kind, const NameValueList &inputs, KosarixService &service)
{
    // The input rows are read inside the try as well, so a failure in reading them also reaches
    // the caller as CallFailure, with the cause's class kept.
    try {
        return std::make_shared<ServiceResult>(Call(kind, inputs, service));
    } catch (const std::exception &failure) {
        throw CallFailure(failure);
    }
}

} // namespace zkt
