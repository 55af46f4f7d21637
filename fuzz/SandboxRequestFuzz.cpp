// The sandbox's request handling, in-process and without a socket: both SOAP
// endpoints and the payment page's form, on a bank and a :memory: store of
// their own for each input, so that an input replays alike. The input is a
// session of requests separated by lines of "%%"; each starts with its
// request line and the body follows:
//
//   POST /mwaccesspublic/services/MWAccess      (or /zamkosarix/services/ZAMKosarix)
//   <SOAP-ENV:Envelope …
//   %%
//   GET /webshop/fizetes?posId=%2302299991&azonosito=1
//   %%
//   POST /webshop/fizetes
//   posId=%2302299991&azonosito=1&kartyaszam=4111111111111111&…
//
// Every request goes to the journal as the server keeps it, and the page of
// what the sandbox holds is drawn after the session. Two answers are findings
// besides a crash: a SOAP fault that carries a standard library's message
// instead of a reason (the sender learns nothing from "stoll"), and an answer
// the tool's own reader cannot read.

#include "fuzz/FuzzSupport.h"
#include "sandbox/OverviewPage.h"
#include "sandbox/PaymentPage.h"
#include "sandbox/RequestJournal.h"
#include "sandbox/SandboxServer.h"
#include "sandbox/ServiceEndpoints.h"
#include "services/uMWAccess.h"
#include "xml/uXmlTools.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace zkt;
using namespace zkt::sandbox;

constexpr std::string_view RequestSeparator = "\n%%\n";

// Rules that read the POS and the amount of every call, as a faults file
// matching on them makes the endpoints do. Read once; none counts calls, so
// no input is answered otherwise for the ones before it.
constexpr std::string_view Faults = R"(
- match: { posId: "#fault", amount: 13.13 }
  do: { fault: "A szolgáltatás nem érhető el" }
- match: { template: KOSARIXFIZETESLEZARAS, posId: "#malformed" }
  do: { malformed: true }
- match: { posId: "#message" }
  do: { message: ELUTASITVA }
)";

struct Request {
    std::string_view method;
    std::string_view target;
    std::string_view body;
};

std::vector<Request> Session(std::string_view input)
{
    std::vector<Request> requests;
    for (;;) {
        const auto end = input.find(RequestSeparator);
        std::string_view text = input.substr(0, end);
        const auto lineEnd = text.find('\n');
        const std::string_view line = text.substr(0, lineEnd);
        const auto blank = line.find(' ');
        if (blank != std::string_view::npos)
            requests.push_back({line.substr(0, blank), line.substr(blank + 1),
                                lineEnd == std::string_view::npos ? std::string_view()
                                                                  : text.substr(lineEnd + 1)});
        if (end == std::string_view::npos)
            return requests;
        input.remove_prefix(end + RequestSeparator.size());
    }
}

[[noreturn]] void Finding(const std::string &what)
{
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::abort();
}

// The endpoints answer any exception with a Server fault whose faultstring is
// its what(); the standard library's own texts begin so.
void RequireClearFault(const EndpointAnswer &answer)
{
    constexpr std::string_view open = "<faultstring>";
    const auto start = answer.body.find(open);
    if (start == std::string::npos)
        return;
    const std::string_view text = std::string_view(answer.body).substr(start + open.size());
    for (const std::string_view library :
         {"basic_string", "vector::", "map::at", "stoi", "stol", "stoul", "stod", "stof",
          "std::", "bad_alloc", "bad_variant_access", "bad optional access", "bad_function_call"})
        if (text.starts_with(library))
            Finding("a fault without a reason: " +
                    std::string(text.substr(0, text.find("</faultstring>"))));
}

// What the sandbox answers, the tool reads: an envelope that does not parse,
// or a workflow answer that is no document, would fail every client, not only
// the one that sent something odd. A fault is an answer; the faults file's
// malformed rule cuts its envelope short on purpose.
void RequireReadable(const EndpointAnswer &answer, bool middleware)
{
    if (answer.rule && answer.rule->action.kind == FaultAction::Kind::Malformed)
        return;
    try {
        const SoapResponse response = SoapResponse::Read(answer.body, MWAccessFaultTypes());
        if (middleware && response.Return()) {
            const WorkflowState state = ReadWorkflowState(response, response.Return());
            if (!state.result.empty())
                TOutputXml::Create(state.result);
        }
    } catch (const ERemotableException &) {
    } catch (const Error &failure) {
        Finding("the tool cannot read what the sandbox answered: " + std::string(failure.what()) +
                "\n" + answer.body);
    }
}

PageParameters Parameters(std::string_view encoded)
{
    PageParameters parameters;
    AddFormFields(encoded, parameters);
    return parameters;
}

class Sandbox {
  public:
    Sandbox()
        : FStore(":memory:"), FBank(FStore, BankOptions{}), FWorkflows(FBank, FStore, FVerifier)
    {
        // A three-party start that waits for its page is answered that the
        // sandbox is stopping; its payment stays open for the page.
        FBank.Stop();
    }

    void Handle(const Request &request, std::size_t number)
    {
        // Every second SOAP call is answered with multi-reference elements.
        static const auto faults = FaultRules::Parse(Faults, "faults.yaml");
        const EndpointSettings settings{.multiref = number % 2 == 1, .faults = faults.get()};
        const auto query = request.target.find('?');
        const std::string_view path = request.target.substr(0, query);
        const std::string_view queryText =
            query == std::string_view::npos ? std::string_view() : request.target.substr(query + 1);
        JournalEntry entry;
        entry.method = request.method;
        entry.path = path;
        std::string answer;
        const auto soap = [&](EndpointAnswer soapAnswer) {
            // A start left waiting answers as the stopped bank makes it.
            if (soapAnswer.waiting)
                soapAnswer = *soapAnswer.waiting->resume(PaymentWaits::Woken::Stopping, false);
            RequireClearFault(soapAnswer);
            RequireReadable(soapAnswer, path == MWAccessPath);
            entry.status = soapAnswer.status;
            entry.operation = soapAnswer.operation;
            entry.summary = soapAnswer.summary;
            answer = soapAnswer.body;
        };
        if (request.method == "POST" && path == MWAccessPath) {
            soap(HandleMWAccess(FWorkflows, settings, request.body));
        } else if (request.method == "POST" && path == KosarixPath) {
            soap(HandleKosarix(FBank, settings, request.body));
        } else if (path == PaymentPagePath &&
                   (request.method == "GET" || request.method == "POST")) {
            fuzz::AcceptingClearFailures([&] {
                PageParameters parameters = Parameters(queryText);
                if (request.method == "POST")
                    parameters.merge(Parameters(request.body));
                const PageAnswer page = request.method == "GET"
                                            ? ShowPaymentPage(FBank, parameters)
                                            : SubmitPaymentPage(FBank, parameters);
                entry.status = page.status;
                entry.summary = page.summary;
                answer = page.html;
            });
        } else {
            return;
        }
        entry.request = JournalText(request.method == "GET" ? request.target : request.body);
        entry.answer = JournalText(answer);
        FJournal.Add(std::move(entry));
    }

    void ShowOverview()
    {
        fuzz::AcceptingClearFailures([&] { ShowOverviewPage(FBank, FJournal, nullptr); });
    }

  private:
    SandboxStore FStore;
    SignatureVerifier FVerifier;
    SandboxBank FBank;
    MiddlewareWorkflows FWorkflows;
    RequestJournal FJournal;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto requests = Session(fuzz::InputText(data, size));
    if (requests.empty())
        return 0;
    Sandbox sandbox;
    for (std::size_t i = 0; i < requests.size(); ++i)
        sandbox.Handle(requests[i], i);
    sandbox.ShowOverview();
    return 0;
}
