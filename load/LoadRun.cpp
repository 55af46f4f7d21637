#include "load/LoadRun.h"

#include "core/Error.h"
#include "core/Fiber.h"
#include "core/Text.h"
#include "services/FiberTransfers.h"
#include "transaction/AnswerRows.h"
#include "transaction/StartDocument.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include <sched.h>

namespace zkt::load {

namespace {

constexpr std::array<std::string_view, ErrorClassCount> ErrorClassNames = {
    "connection", "http_status", "soap_fault", "message_codes", "other"};
constexpr std::array<std::string_view, ErrorClassCount> ErrorClassLabels = {
    "connection", "HTTP status", "SOAP fault", "message codes", "other"};

// A reason is a key of the report: one line, and not a page of it.
constexpr std::size_t LongestReason = 200;

// The arrivals may fall this short of the rate asked, and the run go this far
// past its duration, before the rate counts as not held.
constexpr double HeldRateShare = 0.95;
constexpr auto DurationOverrun = std::chrono::seconds(1);

// A failed request: its class and its reason.
struct Failure {
    ErrorClass errorClass;
    std::string reason;
};

std::optional<Failure> FailureOf(const SendOutcome &outcome)
{
    const auto errorClass = ClassifyOutcome(outcome);
    if (!errorClass)
        return std::nullopt;
    return Failure{*errorClass, ErrorReason(*errorClass, outcome)};
}

// Every code of the answer, in their order: the merchant road's come
// comma-separated in one message.
std::vector<std::string_view> AnswerCodes(const SendOutcome &outcome)
{
    std::vector<std::string_view> codes;
    for (const auto &message : outcome.messages) {
        std::string_view rest = message;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string_view code = Trim(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            if (!code.empty())
                codes.push_back(code);
        }
    }
    return codes;
}

bool IsSuccessCode(std::string_view code)
{
    return code.starts_with("SIKER");
}

// How often the run looks at the interrupt flag.
constexpr auto InterruptPoll = std::chrono::milliseconds(50);

ErrorClass ErrorClassOf(FailureClass failure)
{
    switch (failure) {
    case FailureClass::Connection:
        return ErrorClass::Connection;
    case FailureClass::HttpStatus:
        return ErrorClass::HttpStatus;
    case FailureClass::SoapFault:
        return ErrorClass::SoapFault;
    case FailureClass::Other:
        break;
    }
    return ErrorClass::Other;
}

bool IsPayment(TTransactionKind kind)
{
    return kind == tkThreePartyPayment || kind == tkTwoPartyPayment;
}

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

DirectRoadTarget DirectTarget(const std::string &url)
{
    DirectRoadTarget target;
    target.url = url;
    return target;
}

// Signing goes one start at a time: the certificate database and its
// password prompt are shared by the clients. The certificate is chosen once
// and a protected database's password asked once per run.
class StartSigner {
  public:
    explicit StartSigner(const LoadSettings &settings) : FPassword(settings.password)
    {
        if (!settings.sign || settings.road != Road::Direct)
            return;
        SigningCertificateChoice choice = ChooseSigningCertificate(settings.certificate);
        FCertificate = std::move(choice.name);
        if (FCertificate.empty() && settings.unsignedReason)
            settings.unsignedReason(choice.unsignedReason);
    }

    void Sign(TInputXml &document, TTransactionKind kind)
    {
        if (FCertificate.empty())
            return;
        std::lock_guard lock(FMutex);
        SignWithChosenCertificate(document, kind, FCertificate, [this](std::string_view token) {
            if (!FAnswer)
                FAnswer = FPassword ? FPassword(token) : std::nullopt;
            return *FAnswer;
        });
    }

  private:
    std::string FCertificate;
    PasswordCallback FPassword;
    std::mutex FMutex;
    std::optional<std::optional<std::string>> FAnswer;
};

// The counts the progress line reads while the clients write them.
struct LiveCounts {
    std::atomic<std::uint64_t> requests = 0;
    std::atomic<std::uint64_t> errors = 0;
};

// What one client counted; merged when the run is over.
struct Tally {
    LoadResult counts; // requests, errors and their reasons, latencies
    Clock::time_point lastEnd{};
    Clock::time_point lastStart{}; // of a counted request, when it went
    Clock::time_point lastDue{};   // of a counted request, when it was due
    Clock::time_point firstConnectionErrorAt = Clock::time_point::max();
    std::uint64_t lostLogEntries = 0;
    std::string logFailure; // the first
};

class Client;

// The clients of one thread, each on a fiber of its own. The thread waits once
// for whatever comes first (an answer to any of its clients, a due time of the
// rate, the next look at the cancel flag) and resumes the clients it concerns:
// with a thread for each client, every answer woke a thread of its own, and
// on fewer cores than clients that waking cost more than the request.
class ClientThread {
  public:
    ClientThread(ArrivalSchedule &schedule, LiveCounts &live, const CallCancel *cancel)
        : FSchedule(schedule), FLive(live), FCancel(cancel)
    {
    }

    void Add(Client &client) { FClients.push_back(&client); }

    // Runs every client to its end; what the first failing one threw.
    std::exception_ptr Run();

    // From a client: waits until due; false when the run was stopped meanwhile.
    bool WaitUntil(Clock::time_point due)
    {
        for (;;) {
            switch (FSchedule.WhenDue(due, Clock::now())) {
            case ArrivalSchedule::Start::Now:
                return true;
            case ArrivalSchedule::Start::Never:
                return false;
            case ArrivalSchedule::Start::Later:
                break;
            }
            FSleepers.push_back({due, Fiber::Current()});
            std::push_heap(FSleepers.begin(), FSleepers.end(), std::greater<>());
            Fiber::Yield();
        }
    }

  private:
    struct Sleeper {
        Clock::time_point due;
        Fiber *fiber;
        bool operator>(const Sleeper &other) const { return due > other.due; }
    };

    // The sleepers whose time has come, or all of them once the run stopped.
    void WakeSleepers(std::vector<Fiber *> &ready)
    {
        if (FSleepers.empty())
            return;
        const bool stopped = FSchedule.Stopped();
        const auto now = Clock::now();
        while (!FSleepers.empty() && (stopped || FSleepers.front().due <= now)) {
            std::pop_heap(FSleepers.begin(), FSleepers.end(), std::greater<>());
            ready.push_back(FSleepers.back().fiber);
            FSleepers.pop_back();
        }
    }

    // How long the thread may wait for the network: until the first sleeper
    // is due, and no longer than the cancel flag may go unseen.
    std::chrono::nanoseconds Wait() const
    {
        std::chrono::nanoseconds wait = CancelCheckInterval;
        if (!FSleepers.empty())
            wait = std::clamp<std::chrono::nanoseconds>(FSleepers.front().due - Clock::now(),
                                                        std::chrono::nanoseconds(0), wait);
        return wait;
    }

    ArrivalSchedule &FSchedule;
    LiveCounts &FLive;
    const CallCancel *FCancel;
    std::vector<Client *> FClients;
    std::vector<Sleeper> FSleepers; // a heap, the first due on top
};

// One client: its own proxies (so its own transfer handle; the connections,
// one for each client, are kept by its thread), its own copy of the start
// document, its own handle on the log, one request at a time.
class Client {
  public:
    Client(const LoadSettings &settings, StartSigner &signer, std::optional<PreparedStart> document,
           std::optional<PreparedStart> idDocument)
        : FSettings(settings), FSigner(signer),
          FLog(settings.logPath.empty() ? TransactionLog::None()
                                        : TransactionLog(settings.logPath)),
          FSender(DirectTarget(settings.road == Road::Direct ? settings.url : ""),
                  settings.road == Road::Indirect ? settings.url : "", settings.transport),
          FInputs(settings.inputs), FDocument(std::move(document)),
          FIdDocument(std::move(idDocument))
    {
        if (settings.freshId) {
            FIdInputs = DefaultInputRows(tkTransactionIdGeneration);
            SetRow(FIdInputs, "posId", FInputs.Value("posId"));
        }
    }

    void Run(ArrivalSchedule &schedule, LiveCounts &live, ClientThread &thread)
    {
        for (;;) {
            // The fresh id comes before the ticket, so its call does not
            // delay a request that is due.
            const std::optional<Failure> unprepared = Prepare();
            const auto ticket = schedule.Next();
            if (!ticket || !thread.WaitUntil(ticket->due))
                return;
            const auto start = Clock::now();
            std::optional<Failure> failure = unprepared;
            bool answered = false;
            if (!failure) {
                const SendOutcome outcome = Send();
                failure = FailureOf(outcome);
                answered = !outcome.failure || outcome.failureClass != FailureClass::Connection;
                CountLostLogEntry(outcome);
            }
            const auto end = Clock::now();
            // A request the cancel flag aborted is no error of the server's.
            if (failure && failure->errorClass == ErrorClass::Connection && Cancelled())
                return;
            if (!ticket->measured)
                continue;
            LoadResult &counts = tally.counts;
            ++counts.requests;
            if (answered)
                counts.latency.Record(static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(end - ticket->due)
                        .count()));
            if (failure) {
                counts.CountReason(failure->errorClass, failure->reason);
                if (failure->errorClass == ErrorClass::Connection &&
                    start < tally.firstConnectionErrorAt) {
                    tally.firstConnectionErrorAt = start;
                    counts.firstConnectionError = failure->reason;
                }
                live.errors.fetch_add(1, std::memory_order_relaxed);
            }
            tally.lastStart = std::max(tally.lastStart, start);
            tally.lastDue = std::max(tally.lastDue, ticket->due);
            tally.lastEnd = end;
            live.requests.fetch_add(1, std::memory_order_relaxed);
        }
    }

    Tally tally;

  private:
    bool Cancelled() const
    {
        return FSettings.transport.cancel && FSettings.transport.cancel->IsCancelled();
    }

    // Warm-up and fresh-id calls too: a lost entry is lost whatever it counts for.
    void CountLostLogEntry(const SendOutcome &outcome)
    {
        if (!outcome.logFailure)
            return;
        if (tally.counts.lostLogEntries++ == 0)
            tally.counts.logFailure = *outcome.logFailure;
    }

    SendOutcome Send()
    {
        if (FSettings.road == Road::Direct)
            return FSender.Direct(FSettings.kind, *FDocument, FLog, /*withRows=*/false);
        return FSender.Indirect(FSettings.kind, FInputs);
    }

    // With fresh ids: a new id for the next payment, and its start document;
    // the failure when there is none to be had.
    std::optional<Failure> Prepare()
    {
        if (!FSettings.freshId)
            return std::nullopt;
        const SendOutcome answer =
            FSettings.road == Road::Direct
                ? FSender.Direct(tkTransactionIdGeneration, *FIdDocument, FLog)
                : FSender.Indirect(tkTransactionIdGeneration, FIdInputs);
        CountLostLogEntry(answer);
        if (auto failure = FailureOf(answer))
            return failure;
        const std::string id = answer.rows.Value("tranz.azon");
        if (id.empty())
            return Failure{ErrorClass::Other, "no transaction id in the id-generation answer"};
        SetRow(FInputs, "tranz.azon", id);
        if (FSettings.road == Road::Direct) {
            try {
                TInputXml document = BuildStartDocument(FSettings.kind, FInputs);
                FSigner.Sign(document, FSettings.kind);
                FDocument.emplace(std::move(document));
            } catch (const std::exception &error) {
                return Failure{ErrorClass::Other, error.what()};
            }
        }
        return std::nullopt;
    }

    const LoadSettings &FSettings;
    StartSigner &FSigner;
    // Each client its own: a log remembers its last failure. Entries of
    // several clients never interleave, each is one append.
    TransactionLog FLog;
    TransactionSender FSender;
    NameValueList FInputs;
    NameValueList FIdInputs;
    std::optional<PreparedStart> FDocument;
    std::optional<PreparedStart> FIdDocument;
};

std::exception_ptr ClientThread::Run()
{
    FiberTransfers transfers(FClients.size());
    std::vector<std::unique_ptr<Fiber>> fibers;
    // Nothing below allocates once the fibers run: a failure there would
    // leave fibers that never end.
    std::vector<Fiber *> ready, resuming;
    ready.reserve(FClients.size());
    resuming.reserve(FClients.size());
    FSleepers.reserve(FClients.size());
    for (Client *client : FClients) {
        fibers.push_back(
            std::make_unique<Fiber>([this, client] { client->Run(FSchedule, FLive, *this); }));
        ready.push_back(fibers.back().get());
    }

    std::exception_ptr failure;
    std::size_t running = fibers.size();
    for (;;) {
        resuming.swap(ready);
        for (Fiber *fiber : resuming) {
            fiber->Resume();
            if (!fiber->Finished())
                continue;
            --running;
            if (fiber->Failure() && !failure) {
                failure = fiber->Failure();
                FSchedule.Stop();
            }
        }
        resuming.clear();
        if (running == 0)
            return failure;
        if (FCancel && FCancel->IsCancelled()) {
            FSchedule.Stop();
            transfers.AbortAll(ready);
        }
        WakeSleepers(ready);
        transfers.Run(ready.empty() ? Wait() : std::chrono::nanoseconds(0), ready);
    }
}

// One thread for every two cores the run may use, at least one, never more
// than the clients: a thread's fibers keep tens of thousands of requests a
// second under way, and the server under test, often on the same machine, is
// left the other half. With a thread on each of two cores beside a local
// server, the threads and the server's workers took the cores from each other
// and a third fewer requests went through than with one thread.
std::size_t ThreadCount(int clients)
{
    std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
    cpu_set_t usable;
    CPU_ZERO(&usable);
    if (::sched_getaffinity(0, sizeof usable, &usable) == 0)
        cores = std::max(1, CPU_COUNT(&usable));
    return std::min(std::max<std::size_t>(cores / 2, 1), static_cast<std::size_t>(clients));
}

void RequireSettings(const LoadSettings &settings)
{
    if (settings.clients < 1)
        throw Error("A load run needs at least one client.");
    if (!settings.bounds.requests && !settings.bounds.duration && settings.bounds.stages.empty())
        throw Error("A load run needs a number of requests, a duration or stages.");
    if (!settings.bounds.stages.empty() && (settings.bounds.rate || settings.bounds.warmup.count()))
        throw Error("Stages set the arrival rate from the start: no rate or warm-up beside them.");
    if (settings.freshId && !IsPayment(settings.kind))
        throw Error("Only a payment (three-party, two-party) takes a fresh transaction id.");
    if (settings.url.empty())
        throw Error("No URL was set for the SOAP call: the service address is empty.");
}

// Whether the requests went out as the schedule had them due: the span of
// their due times against the span of their starts, each widened by the
// mean interval so that a held fixed rate compares as equal.
bool RateHeld(const ScheduleBounds &bounds, const LoadResult &result,
              Clock::time_point measuredStart, Clock::time_point lastDue,
              Clock::time_point lastStart)
{
    if (bounds.duration && result.seconds > Seconds(*bounds.duration + DurationOverrun))
        return false;
    if (result.requests < 2)
        return true;
    const double dueSpan = Seconds(lastDue - measuredStart);
    const double interval = dueSpan / static_cast<double>(result.requests - 1);
    const double startSpan = Seconds(lastStart - measuredStart);
    return dueSpan + interval >= HeldRateShare * (startSpan + interval);
}

LoadResult Merge(std::vector<std::unique_ptr<Client>> &clients, const ScheduleBounds &bounds,
                 Clock::time_point measuredStart)
{
    LoadResult result;
    Clock::time_point lastEnd = measuredStart, lastStart = measuredStart, lastDue = measuredStart;
    Clock::time_point firstConnectionErrorAt = Clock::time_point::max();
    for (const auto &client : clients) {
        const Tally &tally = client->tally;
        const LoadResult &counts = tally.counts;
        result.requests += counts.requests;
        for (std::size_t i = 0; i < ErrorClassCount; ++i)
            for (const auto &[reason, count] : counts.errorReasons[i])
                result.CountReason(static_cast<ErrorClass>(i), reason, count);
        result.latency.Add(counts.latency);
        lastEnd = std::max(lastEnd, tally.lastEnd);
        lastStart = std::max(lastStart, tally.lastStart);
        lastDue = std::max(lastDue, tally.lastDue);
        if (tally.firstConnectionErrorAt < firstConnectionErrorAt) {
            firstConnectionErrorAt = tally.firstConnectionErrorAt;
            result.firstConnectionError = counts.firstConnectionError;
        }
        if (result.lostLogEntries == 0)
            result.logFailure = counts.logFailure;
        result.lostLogEntries += counts.lostLogEntries;
    }
    result.successes = result.requests - result.ErrorTotal();
    result.seconds = Seconds(lastEnd - measuredStart);
    if (bounds.FixedArrivals())
        result.rateHeld = RateHeld(bounds, result, measuredStart, lastDue, lastStart);
    return result;
}

} // namespace

std::string_view ErrorClassName(ErrorClass errorClass)
{
    return ErrorClassNames[static_cast<std::size_t>(errorClass)];
}

std::string_view ErrorClassLabel(ErrorClass errorClass)
{
    return ErrorClassLabels[static_cast<std::size_t>(errorClass)];
}

std::string ErrorReason(ErrorClass errorClass, const SendOutcome &outcome)
{
    std::string reason;
    if (errorClass == ErrorClass::MessageCodes) {
        for (const auto code : AnswerCodes(outcome))
            if (!IsSuccessCode(code))
                reason += (reason.empty() ? "" : ",") + std::string(code);
        return reason.empty() ? "no message code" : reason;
    }
    reason = outcome.failure.value_or("");
    // The address and the SOAP action that follow are the same for every
    // request of the run.
    const char *tail = errorClass == ErrorClass::Connection ? " - URL:" : " - '";
    reason = reason.substr(0, reason.find(tail));
    reason = reason.substr(0, reason.find('\n'));
    // curl says how long a connection took to fail: "... after 3 ms: ...".
    static const std::regex took(" after [0-9]+ ms");
    reason = std::regex_replace(reason, took, "");
    if (reason.size() > LongestReason)
        reason = reason.substr(0, LongestReason) + "…";
    return reason;
}

std::uint64_t LoadResult::ErrorTotal() const
{
    std::uint64_t total = 0;
    for (const auto count : errors)
        total += count;
    return total;
}

void LoadResult::CountReason(ErrorClass errorClass, const std::string &reason, std::uint64_t count)
{
    const auto index = static_cast<std::size_t>(errorClass);
    errors[index] += count;
    auto &reasons = errorReasons[index];
    const auto known = reasons.find(reason);
    if (known != reasons.end())
        known->second += count;
    else if (reasons.size() < MaxReasonsPerClass)
        reasons.emplace(reason, count);
    else
        reasons[std::string(OtherReasons)] += count;
}

std::optional<ErrorClass> ClassifyOutcome(const SendOutcome &outcome)
{
    if (outcome.failure)
        return ErrorClassOf(outcome.failureClass);
    const auto codes = AnswerCodes(outcome);
    if (codes.empty() || !std::all_of(codes.begin(), codes.end(), IsSuccessCode))
        return ErrorClass::MessageCodes;
    return std::nullopt;
}

LoadResult RunLoad(const LoadSettings &settings)
{
    RequireSettings(settings);
    StartSigner signer(settings);

    // The documents are made and signed here, before anything is sent: a
    // mistake in them stops the run at once.
    std::optional<TInputXml> document;
    std::optional<TInputXml> idDocument;
    if (settings.road == Road::Direct) {
        document = BuildStartDocument(settings.kind, settings.inputs);
        signer.Sign(*document, settings.kind);
        if (settings.freshId) {
            NameValueList idInputs = DefaultInputRows(tkTransactionIdGeneration);
            SetRow(idInputs, "posId", settings.inputs.Value("posId"));
            idDocument = BuildStartDocument(tkTransactionIdGeneration, idInputs);
            signer.Sign(*idDocument, tkTransactionIdGeneration);
        }
    }
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < settings.clients; ++i) {
        const auto copy = [](const std::optional<TInputXml> &original) {
            return original ? std::optional<PreparedStart>(original->Clone()) : std::nullopt;
        };
        clients.push_back(
            std::make_unique<Client>(settings, signer, copy(document), copy(idDocument)));
    }

    ArrivalSchedule schedule(settings.bounds, Clock::now());
    LiveCounts live;
    std::vector<ClientThread> clientThreads(
        ThreadCount(settings.clients), ClientThread(schedule, live, settings.transport.cancel));
    for (std::size_t i = 0; i < clients.size(); ++i)
        clientThreads[i % clientThreads.size()].Add(*clients[i]);
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    std::size_t done = 0;
    std::exception_ptr failure;
    std::vector<std::thread> threads;
    for (auto &clientThread : clientThreads)
        threads.emplace_back([&, clientThread = &clientThread] {
            std::exception_ptr thrown;
            try {
                thrown = clientThread->Run();
            } catch (...) {
                thrown = std::current_exception();
            }
            std::lock_guard lock(doneMutex);
            if (thrown && !failure)
                failure = thrown;
            if (thrown)
                schedule.Stop();
            ++done;
            doneSignal.notify_all();
        });

    bool interrupted = false;
    auto nextProgress = Clock::now() + settings.progressInterval;
    {
        std::unique_lock lock(doneMutex);
        while (done < threads.size()) {
            doneSignal.wait_for(lock, InterruptPoll);
            if (!interrupted && settings.transport.cancel &&
                settings.transport.cancel->IsCancelled()) {
                interrupted = true;
                schedule.Stop();
            }
            const auto now = Clock::now();
            if (settings.progress && now >= nextProgress && done < threads.size()) {
                nextProgress = now + settings.progressInterval;
                const LoadProgress progress{
                    .warmingUp = now < schedule.MeasuredStart(),
                    .seconds = std::max(0.0, Seconds(now - schedule.MeasuredStart())),
                    .requests = live.requests.load(std::memory_order_relaxed),
                    .errors = live.errors.load(std::memory_order_relaxed)};
                lock.unlock();
                settings.progress(progress);
                lock.lock();
            }
        }
    }
    for (auto &thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);

    LoadResult result = Merge(clients, settings.bounds, schedule.MeasuredStart());
    result.startedAt =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch() -
                                      (Clock::now() - schedule.MeasuredStart()))
            .count();
    result.interrupted = interrupted;
    return result;
}

} // namespace zkt::load
