/*
 * Serves the whole sandbox over one HttpServer, whose requests come in through Routes. Screen may
 * turn a request away; otherwise Handle picks the SOAP, WSDL, admin, metrics or page code by path
 * and method. Database works done on the way are only deferred, so Handle waits for their COMMIT
 * before it returns the reply, and Record then writes the log line, the metrics and the journal
 * entry. Fault rules sit in an atomic shared pointer, so a reload can replace them while calls
 * still use the old set. The constructor binds the port, Start or Run serves, and Stop ends the
 * waits and joins the threads.
 */
#include "sandbox/SandboxServer.h"

#include "core/Error.h"
#include "core/Text.h"
#include "core/uConfig.h"
#include "sandbox/AdminApi.h"
#include "sandbox/Clock.h"
#include "sandbox/HttpServer.h"
#include "sandbox/OverviewPage.h"
#include "sandbox/PaymentPage.h"
#include "sandbox/RequestScreening.h"
#include "sandbox/ServiceEndpoints.h"
#include "sandbox/WsdlDocuments.h"
#include "xml/XmlNodes.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <libxml/parser.h>

namespace zkt::sandbox {

namespace asio = boost::asio;

namespace {

constexpr const char *SoapContentType = "text/xml; charset=utf-8";
constexpr const char *PageContentType = "text/html; charset=utf-8";
constexpr const char *PlainContentType = "text/plain; charset=utf-8";
constexpr const char *MetricsContentType = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char *NotFoundText =
    "Nothing here. The sandbox serves POST /mwaccesspublic/services/MWAccess, POST "
    "/zamkosarix/services/ZAMKosarix (GET with ?wsdl for their WSDL), GET /webshop/fizetes, "
    "at GET /, what it holds, at GET /metrics its metrics for Prometheus, and its admin API "
    "under /__admin/.\n";
// The page of what the sandbox holds shows what requests carried: no other
// site may frame it, and it loads nothing.
constexpr const char *OverviewPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:";
// Upper limit on one sleep in Pause, and so roughly on how long a delayed answer goes on sleeping
// after Stop.
constexpr auto PauseSlice = std::chrono::milliseconds(50);
// How often a waiting start looks whether its client is still there.
constexpr auto ClientCheckInterval = std::chrono::milliseconds(250);
// How long a log line may wait in the output's buffer: one write a request
// costs more than answering it, and a reader of the log hardly notices this.
constexpr auto LogFlushInterval = std::chrono::milliseconds(200);

// A log line stays one line whatever the request held: control characters
// (and the backslash that introduces their escapes) are written as \xNN.
void AppendEscapedForLog(std::string &out, std::string_view text)
{
    // Ordinary bytes are copied in runs, not one by one. For "a", a line feed and "b", the loop
    // stops at i = 1, appends the run "a", then \x0A (high digit 0, low digit 10), and starts the
    // next run at 2. Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
    constexpr char Digits[] = "0123456789ABCDEF";
    std::size_t run = 0; // where the characters written as they are begin
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because a negative char would count as below 0x20 and give a bad index into
        // Digits.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != 0x7F && byte != '\\')
            continue;
        const char code[] = {'\\', 'x', Digits[byte >> 4], Digits[byte & 15]};
        out.append(text.data() + run, i - run).append(code, sizeof code);
        run = i + 1;
    }
    // The rest after the last escape, or the whole text when nothing needed one.
    out.append(text.data() + run, text.size() - run);
}

// Turns the address listened on into one a client can connect to: the wildcards become the
// loopback address of their family. Any other address with a colon is taken for IPv6 and
// bracketed, so that the port can follow it: fe80::1 becomes [fe80::1].
std::string HostForUrl(const std::string &bind)
{
    if (bind == "0.0.0.0" || bind.empty())
        return "127.0.0.1";
    if (bind == "::")
        return "[::1]";
    return bind.find(':') == std::string::npos ? bind : "[" + bind + "]";
}

// The store's works a request left uncommitted: its answer goes out only
// once they are committed (see SandboxStore::DeferCommits).
struct CommitMarks {
    // Batch numbers as the store counts them; 0 means that no work was deferred.
    std::uint64_t first = 0;
    std::uint64_t last = 0;

    // Right after each piece of a handler's work, before anything else runs
    // on the thread.
    void Take(SandboxStore &store)
    {
        // TakeDeferred clears the thread's mark as it returns it, so a mark is seen once. Marks 7,
        // 0 and 9 taken in turn give first 7 and last 9, the range that AwaitCommits is asked
        // about.
        if (const std::uint64_t mark = store.TakeDeferred(); mark != 0) {
            first = first == 0 ? mark : first;
            last = mark;
        }
    }
};

// What the log line and the journal tell of one request.
struct Exchange {
    // Set when the Exchange is created, so in Handle the duration covers the handler, its delays
    // and the wait for the COMMIT.
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::string summary;
    std::string operation;
    std::string templateName;
    std::string posId;
    std::string rule;
    std::string requestText;
    // Record writes such a request's status as "-" in the log and as 0 in the journal.
    bool unanswered = false; // a reset or an empty answer: no status
    bool journalled = true;
};

HttpReply PlainReply(int status, std::string text)
{
    return MakeReply(status, PlainContentType, std::move(text));
}

} // namespace

// The routes of the sandbox over HttpServer: screening, both SOAP endpoints
// with their WSDL, the payment page, the page of what it holds.
class SandboxServer::Routes final : public HttpHandler {
  public:
    explicit Routes(SandboxServer &server) : S(server) {}

    std::optional<HttpReply> Screen(const HttpRequest &request) override;
    asio::awaitable<HttpReply> Handle(HttpRequest &request) override;
    void Refused(const HttpRequest &request, int status, std::string_view summary) override;

  private:
    asio::awaitable<HttpReply> Soap(HttpRequest &request, Exchange &exchange, CommitMarks &marks);
    asio::awaitable<EndpointAnswer> AwaitPage(const HttpRequest &request, EndpointAnswer first,
                                              CommitMarks &marks);
    HttpReply Wsdl(const HttpRequest &request, Exchange &exchange);
    HttpReply Page(const HttpRequest &request, Exchange &exchange);
    // Waits, in slices so that Stop need not wait for it.
    asio::awaitable<void> Pause(std::chrono::milliseconds pause);
    void Record(const HttpRequest &request, const HttpReply &reply, Exchange &exchange);

    SandboxServer &S;
};

// No value lets the request through to Handle. Every refusal is recorded here, because Handle,
// which records the others, does not see it.
std::optional<HttpReply> SandboxServer::Routes::Screen(const HttpRequest &request)
{
    const auto refusal = ScreenRequest(request, S.FLoopbackOnly);
    if (!refusal) {
        // The token is looked at for admin paths only; any other path that passed ScreenRequest
        // goes on.
        if (!request.path.starts_with(AdminPrefix) || AdminAdmitted(request, S.FOptions.adminToken))
            return std::nullopt;
        HttpReply reply = AdminForbidden();
        Exchange exchange;
        exchange.summary = "refused: admin";
        exchange.journalled = false;
        Record(request, reply, exchange);
        return reply;
    }
    std::string text(refusal->text);
    // A refusal without a text of its own gets the list of what is served for a 404, and a plain
    // line such as "HTTP status 405." for other statuses.
    if (text.empty())
        text = refusal->status == 404 ? NotFoundText
                                      : "HTTP status " + std::to_string(refusal->status) + ".\n";
    HttpReply reply = PlainReply(refusal->status, std::move(text));
    reply.ending = HttpReply::Ending::Close;
    Exchange exchange;
    exchange.summary = refusal->summary;
    Record(request, reply, exchange);
    return reply;
}

void SandboxServer::Routes::Refused(const HttpRequest &request, int status,
                                    std::string_view summary)
{
    Exchange exchange;
    exchange.summary = summary;
    exchange.journalled = false;
    // This reply only carries the status into Record; it is not sent from here.
    Record(request, PlainReply(status, {}), exchange);
}

asio::awaitable<HttpReply> SandboxServer::Routes::Handle(HttpRequest &request)
{
    Exchange exchange;
    CommitMarks marks;
    // The setting belongs to the thread, not to the request, so each request makes it again. From
    // here on the store's works on this thread may return before their COMMIT.
    S.FStore.DeferCommits();
    HttpReply reply;
    // Both SOAP paths serve two things: a POST is a call, and any other method that passed
    // screening gets the WSDL further down.
    const bool soap = request.path == MWAccessPath || request.path == KosarixPath;
    if (soap && request.method == "POST") {
        reply = co_await Soap(request, exchange, marks);
    } else if (request.path.starts_with(AdminPrefix)) {
        exchange.journalled = false; // the shop's tests ask about the shop, not themselves
        // The admin code reaches the server only through these callbacks. They capture this Routes
        // object and are used within the HandleAdmin call below.
        AdminTarget target{.journal = S.FJournal,
                           .rules = [this] { return S.FFaults.load(); },
                           .replaceRules =
                               [this](std::shared_ptr<const FaultRules> rules) {
                                   S.FFaults.store(std::move(rules));
                               },
                           .reset = [this] { S.Reset(); },
                           .started = S.FStarted};
        reply = HandleAdmin(request, target);
        exchange.summary = "admin";
    } else if (request.path == MetricsPath) {
        exchange.journalled = false;
        reply = MakeReply(200, MetricsContentType,
                          S.FMetrics.Text({.paymentsByState = S.FBank.PaymentsByState(),
                                           .waitingStarts = S.FBank.WaitingStarts(),
                                           .openConnections = S.FHttp->OpenConnections()}));
        exchange.summary = "metrics";
    } else if (soap)
        reply = Wsdl(request, exchange);
    else
        reply = Page(request, exchange);
    // The branches without a co_await arrive here in one go, so the mark is still this request's
    // own. Soap has taken its marks already, before each point where it could be suspended.
    marks.Take(S.FStore);
    if (marks.last != 0) {
        // Requests ready meanwhile join the COMMIT this answer waits for.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        // A failed COMMIT undoes what the reply reports, so the reply is replaced by a 500. This
        // also overrides a reset or an empty answer, hence unanswered is cleared and the log shows
        // the 500.
        if (std::string failure = S.FStore.AwaitCommits(marks.first, marks.last);
            !failure.empty()) {
            reply = PlainReply(500, failure + "\n");
            reply.ending = HttpReply::Ending::Close;
            exchange.unanswered = false;
        }
    }
    // Only now is the status final; recorded earlier, the log could show a 200 for a request that
    // ended as a 500.
    Record(request, reply, exchange);
    co_return reply;
}

// Runs the call first and applies the fault rule's effect on the reply afterwards. A client that
// sees a reset or an empty answer may therefore still have had its call carried out.
asio::awaitable<HttpReply> SandboxServer::Routes::Soap(HttpRequest &request, Exchange &exchange,
                                                       CommitMarks &marks)
{
    // Held for the call: a reload meanwhile does not pull its rule away.
    const std::shared_ptr<const FaultRules> faults = S.FFaults.load();
    const EndpointSettings settings{.multiref = S.FOptions.multiref, .faults = faults.get()};
    EndpointAnswer answer = request.path == MWAccessPath
                                ? HandleMWAccess(S.FWorkflows, settings, request.body)
                                : HandleKosarix(S.FBank, settings, request.body);
    // Before the first co_await: once this coroutine is suspended, another request on the thread
    // could take the mark or overwrite it.
    marks.Take(S.FStore);
    if (answer.waiting)
        answer = co_await AwaitPage(request, std::move(answer), marks);
    exchange.summary = std::move(answer.summary);
    exchange.operation = std::move(answer.operation);
    exchange.templateName = std::move(answer.templateName);
    exchange.posId = std::move(answer.posId);
    // Moved, not copied, so request.body must not be read after this line; the endpoint code and
    // AwaitPage are done with it by now.
    exchange.requestText = std::move(request.body);
    // Stands in when no rule matched, so that the delay and the switch below need no null check.
    const FaultAction none;
    const FaultAction &action = answer.rule ? answer.rule->action : none;
    if (answer.rule)
        exchange.rule = answer.rule->label + ": " + DescribeAction(action);
    // The general delay and the rule's own add up, and they come before the switch, so resets and
    // empty answers are delayed as well.
    co_await Pause(S.FOptions.delay.Draw() + action.delay);
    HttpReply reply;
    switch (action.kind) {
    case FaultAction::Kind::Reset:
        reply.ending = HttpReply::Ending::Reset;
        exchange.unanswered = true;
        break;
    case FaultAction::Kind::Empty:
        reply.ending = HttpReply::Ending::CloseUnanswered;
        exchange.unanswered = true;
        break;
    case FaultAction::Kind::HttpStatus:
        reply = PlainReply(action.httpStatus, "HTTP status " + std::to_string(action.httpStatus) +
                                                  ", as the faults file's rule " +
                                                  answer.rule->label + " asks.\n");
        break;
    default:
        reply = MakeReply(answer.status, SoapContentType, std::move(answer.body));
    }
    co_return reply;
}

// Suspends a start call until its payment page is settled, the deadline passes or the client goes
// away, then lets resume build the answer. Each pass of the loop checks all three afresh, so it
// does not matter what ended the sleep.
asio::awaitable<EndpointAnswer> SandboxServer::Routes::AwaitPage(const HttpRequest &request,
                                                                 EndpointAnswer first,
                                                                 CommitMarks &marks)
{
    using std::chrono::system_clock;
    // Keeps the page and its ticket alive for the whole wait; the reference below points into it.
    const std::shared_ptr<PageWait> waiting = std::move(first.waiting);
    PaymentWaits::Ticket &ticket = *waiting->page.ticket;
    const auto executor = co_await asio::this_coro::executor;
    const auto timer = std::make_shared<asio::steady_timer>(executor);
    // The page's request (or Stop) wakes the wait on the server's thread.
    ticket.OnWake([executor, weak = std::weak_ptr(timer)] {
        asio::post(executor, [weak] {
            if (const auto woken = weak.lock())
                woken->cancel();
        });
    });
    for (;;) {
        // Asked before the deadline is compared, so a page settled at the last moment wins over
        // the time running out.
        std::optional<PaymentWaits::Woken> woken = ticket.Settled();
        bool gone = false;
        if (!woken && system_clock::now() >= waiting->page.deadline)
            woken = PaymentWaits::Woken::TimeUp;
        if (!woken) {
            switch (ClientStateOf(request.socket)) {
            case ClientState::Gone:
                gone = true; // nobody would read the answer: the slot goes back
                break;
            case ClientState::SendingSideClosed:
                // The client has finished sending but may still read, so the wait goes on without
                // being counted. This line runs again on each pass while that state lasts.
                ticket.Uncount();
                break;
            case ClientState::Open:
                break;
            }
        }
        if (woken || gone) {
            // For a client that is gone, TimeUp only fills the first argument; the flag tells
            // resume what happened. An empty result means there is no answer yet, and the loop
            // goes on.
            auto answer = waiting->resume(woken.value_or(PaymentWaits::Woken::TimeUp), gone);
            // Taken whether or not there is an answer, since resume may have written to the store
            // and the next co_await would let other requests run.
            marks.Take(S.FStore);
            if (answer) {
                // The resumed answer does not bring the matched rule, template or POS along, so
                // they are carried over from the first one. Soap needs the rule for the delay and
                // the fault still to come.
                answer->rule = first.rule;
                answer->templateName = std::move(first.templateName);
                answer->posId = std::move(first.posId);
                if (first.rule)
                    answer->summary +=
                        " rule: " + first.rule->label + ": " + DescribeAction(first.rule->action);
                co_return std::move(*answer);
            }
        }
        const auto left = waiting->page.deadline - system_clock::now();
        // Sleeps between 1 ms and ClientCheckInterval: with 10 s left 250 ms, with 90 ms left 90
        // ms. Past the deadline the difference is negative and the 1 ms applies, so a resume
        // without an answer does not turn this into a busy loop.
        timer->expires_after(std::max<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(1),
            std::min<std::chrono::steady_clock::duration>(
                ClientCheckInterval,
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(left))));
        boost::system::error_code ec;
        // A cancelled sleep arrives as an error code instead of an exception. The code is not
        // read, because the next pass checks everything anyway.
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

HttpReply SandboxServer::Routes::Wsdl(const HttpRequest &request, Exchange &exchange)
{
    // Screening lets a GET through only with ?wsdl. The address the client
    // used goes into the document, so that a tool importing it calls the
    // sandbox the way it reached it.
    const std::string_view host = request.Header("Host");
    // Only characters that a host name, an address and a port need are let into the XML. With a
    // quote or an angle bracket in the header, or with no header, the server's own address is
    // used.
    const bool plainHost =
        !host.empty() &&
        host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN"
                               "OPQRSTUVWXYZ0123456789.-_:[]") == std::string_view::npos;
    const std::string scheme = S.FOptions.tlsCertificate.empty() ? "http://" : "https://";
    const std::string address =
        plainHost ? scheme + std::string(host) + std::string(request.path) : S.Url(request.path);
    exchange.summary = "wsdl";
    return MakeReply(200, SoapContentType,
                     request.path == MWAccessPath ? MWAccessWsdl(address) : KosarixWsdl(address));
}

HttpReply SandboxServer::Routes::Page(const HttpRequest &request, Exchange &exchange)
{
    PageAnswer answer;
    const bool overview = request.path == "/";
    // Whatever the page code throws becomes a 500 page, with the message escaped because it is put
    // into HTML.
    try {
        PageParameters parameters;
        AddFormFields(request.query, parameters);
        if (overview) {
            exchange.journalled = false; // looking at the journal is not worth a line in it
            // The temporary shared pointer lives until the end of this statement, which keeps the
            // rules alive during the call; the raw pointer must not be kept beyond it.
            answer = ShowOverviewPage(S.FBank, S.FJournal, S.FFaults.load().get());
        } else if (request.method == "POST") {
            // A body of another type is not parsed, and the form is then handled with the query's
            // fields alone.
            if (request.Header("Content-Type").starts_with("application/x-www-form-urlencoded"))
                AddFormFields(request.body, parameters);
            // Copied before the submission, so that the journal has the request even when the
            // submission throws.
            exchange.requestText = request.body;
            answer = SubmitPaymentPage(S.FBank, parameters);
        } else {
            answer = ShowPaymentPage(S.FBank, parameters);
        }
    } catch (const std::exception &failure) {
        // The reason goes to the buyer's browser, not to the log: it may
        // quote what the buyer typed.
        answer = {500, "<!DOCTYPE html>\n<p>" + HtmlEscape(failure.what()) + "</p>\n",
                  "page failed"};
    }
    exchange.summary = answer.summary;
    HttpReply reply = MakeReply(answer.status, PageContentType, std::move(answer.html));
    if (overview)
        reply.headers = {{"Content-Security-Policy", OverviewPolicy},
                         {"X-Frame-Options", "DENY"},
                         {"Cache-Control", "no-store"}};
    return reply;
}

// A pause of 120 ms sleeps 50, 50 and 20 ms. When the server stops it returns early without an
// error, and the caller carries on with its reply.
asio::awaitable<void> SandboxServer::Routes::Pause(std::chrono::milliseconds pause)
{
    if (pause <= std::chrono::milliseconds::zero())
        co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto until = std::chrono::steady_clock::now() + pause;
    while (!S.FStopped) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            co_return;
        timer.expires_after(std::min<std::chrono::steady_clock::duration>(left, PauseSlice));
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

// Writes the log line for each request and, for journalled ones, the metrics and the journal entry
// too. It moves the texts out of the exchange, so it has to be the last use of it.
void SandboxServer::Routes::Record(const HttpRequest &request, const HttpReply &reply,
                                   Exchange &exchange)
{
    std::string time = TimeText(NowMs());
    const std::string status =
        exchange.unanswered ? std::string("-") : std::to_string(reply.status);
    const auto known = [](std::string_view part) { return part.empty() ? "-" : part; };
    std::string line;
    // Only an estimate: an escaped byte takes four characters, and the string then grows by
    // itself.
    line.reserve(time.size() + request.remoteAddress.size() + request.method.size() +
                 request.path.size() + status.size() + exchange.summary.size() + 16);
    for (const std::string_view part :
         {std::string_view(time), known(request.remoteAddress), known(request.method),
          known(request.path), std::string_view(status)}) {
        AppendEscapedForLog(line, part);
        line += ' ';
    }
    // Drops the space after the status, so that a line without a summary does not end in one.
    line.pop_back();
    if (!exchange.summary.empty()) {
        line += ' ';
        AppendEscapedForLog(line, exchange.summary);
    }
    S.Log(line);
    if (!exchange.journalled)
        return;
    // The summary starts with the operation and ends with the rule, which
    // have columns of their own.
    std::string summary = std::move(exchange.summary);
    // With operation "op", template "T" and the summary "op T done rule: r1: x", this cut leaves
    // "op T done", the next one "T done", and the outcome below becomes "done". The log line above
    // still has the full text.
    if (const auto rule = summary.find(" rule: ");
        !exchange.rule.empty() && rule != std::string::npos)
        summary.resize(rule);
    if (!exchange.operation.empty() && summary.starts_with(exchange.operation))
        summary.erase(0, std::min(summary.size(), exchange.operation.size() + 1));
    std::string outcome = summary;
    if (!exchange.templateName.empty() && outcome.starts_with(exchange.templateName + " "))
        outcome.erase(0, exchange.templateName.size() + 1);
    const auto elapsed = std::chrono::steady_clock::now() - exchange.started;
    // Only requests with an operation are counted. This has to come before the journal entry,
    // which moves the operation away.
    if (!exchange.operation.empty())
        S.FMetrics.Count(exchange.operation, MetricsOutcome(exchange.unanswered ? 0 : reply.status),
                         elapsed);
    S.FJournal.Add(JournalEntry{
        .time = std::move(time),
        .method = std::string(request.method),
        .path = std::string(request.path),
        .operation = std::move(exchange.operation),
        .templateName = std::move(exchange.templateName),
        .posId = std::move(exchange.posId),
        .outcome = std::move(outcome),
        .status = exchange.unanswered ? 0 : reply.status,
        .summary = std::move(summary),
        .durationMicroseconds =
            std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count(),
        .rule = std::move(exchange.rule),
        .request = JournalText(request.method == "GET" ? request.target
                                                       : std::string_view(exchange.requestText)),
        .answer = JournalText(reply.body)});
}

std::string SandboxBaseUrl(const std::string &bind, int port, bool tls)
{
    return (tls ? "https://" : "http://") + HostForUrl(bind) + ":" + std::to_string(port);
}

std::string SandboxBoundUrl(const std::string &bind, int port, bool tls)
{
    return (tls ? "https://" : "http://") +
           (bind.find(':') == std::string::npos ? bind : "[" + bind + "]") + ":" +
           std::to_string(port);
}

std::string SandboxIniText(std::string_view baseUrl)
{
    const std::string base(baseUrl);
    // Bank and shop share one address here; only the context paths tell the two services apart.
    return ConfigFileText({.FShopServerAddress = base,
                           .FShopServerContext = std::string(KosarixPath),
                           .FBankServerAddress = base,
                           .FBankServerContext = std::string(MWAccessPath),
                           .FWebCustomerUrl = base + std::string(PaymentPagePath)});
}

namespace {

// Neither file means plain http and both mean https; one without the other is an error, so a
// forgotten option does not quietly turn https off.
std::optional<TlsFiles> TlsOf(const SandboxOptions &options)
{
    if (options.tlsCertificate.empty() && options.tlsKey.empty())
        return std::nullopt;
    if (options.tlsCertificate.empty() || options.tlsKey.empty())
        throw TlsSetupError("https needs both a certificate (--tls-cert) and its key (--tls-key).");
    return TlsFiles{options.tlsCertificate, options.tlsKey};
}

} // namespace

// Members are built in the order the header declares them: the options first, since the rest read
// them, then the store, the verifier and the bank that the workflows refer to. Routes only keeps
// the reference to this object. HttpServer is created in the body, when everything its handlers
// use exists.
SandboxServer::SandboxServer(SandboxOptions options)
    : FOptions(std::move(options)), FStore(FOptions.database),
      FVerifier(FOptions.trustCertificates, FOptions.allowUnsigned),
      FBank(FStore, BankOptions{.autoPay = FOptions.autoPay,
                                .payTimeout = FOptions.payTimeout,
                                .maxWaitingPayments = FOptions.maxWaitingPayments}),
      FWorkflows(FBank, FStore, FVerifier),
      FFaults(FOptions.faultsFile.empty() ? nullptr : FaultRules::Load(FOptions.faultsFile)),
      FLoopbackOnly(IsLoopbackAddress(FOptions.bind)), FRoutes(std::make_unique<Routes>(*this))
{
    // libxml2 sets up its global state once, before the handlers use it.
    xmlInitParser();
    FHttp = std::make_unique<HttpServer>(*FRoutes, FOptions.http, FOptions.bind, FOptions.port,
                                         TlsOf(FOptions));
    // Asked of the server, because with port 0 in the options the system picks one.
    FPort = FHttp->Port();
}

SandboxServer::~SandboxServer()
{
    // Joins both threads; destroying a std::thread that is still joinable would end the program.
    Stop();
    FHttp.reset(); // before the bank whose waits its connections hold
}

std::size_t SandboxServer::ReloadFaults()
{
    // Loaded in full before it is stored, so a failure leaves the old rules in force. Calls
    // already running keep the set they loaded.
    auto rules = FaultRules::Load(FOptions.faultsFile);
    // Counted first, because the next line moves the pointer away.
    const std::size_t count = rules->Count();
    FFaults.store(std::move(rules));
    return count;
}

// Clears the rules' state, the bank and the journal; FMetrics and FStarted are left as they are.
void SandboxServer::Reset()
{
    // The file first: one that cannot be read any more leaves everything as it was.
    auto rules = FOptions.faultsFile.empty() ? nullptr : FaultRules::Load(FOptions.faultsFile);
    FFaults.store(std::move(rules));
    FBank.Forget();
    FJournal.Clear();
}

void SandboxServer::Log(std::string &line)
{
    if (!FOptions.log)
        return;
    // Added to the line itself, so that text and line break go out in one write.
    line += '\n';
    std::lock_guard lock(FLogMutex);
    FOptions.log->write(line.data(), static_cast<std::streamsize>(line.size()));
    // The flusher is not woken for this; it finds the flag when its current interval ends.
    FLogPending = true;
}

void SandboxServer::FlushLogPeriodically()
{
    std::unique_lock lock(FLogMutex);
    while (!FStopped) {
        // The mutex is released during the wait, so requests can write their lines meanwhile. Once
        // FStopped is set the wait returns, waiting lines are flushed and the loop ends.
        FLogWake.wait_for(lock, LogFlushInterval, [this] { return FStopped.load(); });
        if (FLogPending) {
            FOptions.log->flush();
            FLogPending = false;
        }
    }
}

void SandboxServer::StartLogFlusher()
{
    // Starts at most one flusher: assigning over a std::thread that is still joinable would end
    // the program.
    if (FOptions.log && !FLogFlusher.joinable())
        FLogFlusher = std::thread([this] { FlushLogPeriodically(); });
}

void SandboxServer::Start()
{
    StartLogFlusher();
    FThread = std::thread([this] { FHttp->Run(); });
}

void SandboxServer::Run()
{
    StartLogFlusher();
    FHttp->Run();
}

// The first caller does the work; a later one returns at once, even if the first is still joining.
// It must not run on FThread, which cannot join itself.
void SandboxServer::Stop()
{
    if (FStopped.exchange(true))
        return;
    // The waiting payments are woken before the server is told to stop.
    FBank.Stop();
    FHttp->Stop();
    if (FThread.joinable())
        FThread.join();
    if (FLogFlusher.joinable()) {
        {
            std::lock_guard lock(FLogMutex); // not between the flusher's test and its wait
        }
        // FStopped is set without the mutex. Had the lock above not been taken, this signal could
        // fall just before the flusher's wait, and the join would last one more interval.
        FLogWake.notify_all();
        FLogFlusher.join();
    }
    if (FOptions.log) {
        std::lock_guard lock(FLogMutex);
        // Covers lines written after the flusher's last round.
        FOptions.log->flush();
    }
}

std::string SandboxServer::Url(std::string_view path) const
{
    // Uses the port really bound, not the one asked for, so the address is right for port 0 too.
    return SandboxBaseUrl(FOptions.bind, FPort, !FOptions.tlsCertificate.empty()) +
           std::string(path);
}

std::string SandboxServer::BoundUrl() const
{
    return SandboxBoundUrl(FOptions.bind, FPort, !FOptions.tlsCertificate.empty());
}

std::string SandboxServer::IniText() const
{
    return SandboxIniText(Url());
}

} // namespace zkt::sandbox
