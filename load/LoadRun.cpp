#include "load/LoadRun.h"

#include "core/Error.h"
#include "core/Text.h"
#include "transaction/AnswerRows.h"
#include "transaction/StartDocument.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zkt::load {

namespace {

constexpr std::array<std::string_view, ErrorClassCount> ErrorClassNames = {
    "connection", "http_status", "soap_fault", "message_codes", "other"};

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
    std::uint64_t requests = 0;
    std::array<std::uint64_t, ErrorClassCount> errors{};
    LatencyHistogram latency;
    Clock::time_point lastEnd{};
    std::uint64_t lostLogEntries = 0;
    std::string logFailure; // the first
};

// One client: its own proxies (so its own connection), its own copy of the
// start document, its own handle on the log, one request at a time.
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

    void Run(ArrivalSchedule &schedule, LiveCounts &live)
    {
        for (;;) {
            // The fresh id comes before the ticket, so its call does not
            // delay a request that is due.
            const std::optional<ErrorClass> unprepared = Prepare();
            const auto ticket = schedule.Next();
            if (!ticket || !schedule.WaitUntil(ticket->due))
                return;
            std::optional<ErrorClass> failure = unprepared;
            bool answered = false;
            if (!failure) {
                const SendOutcome outcome = Send();
                failure = ClassifyOutcome(outcome);
                answered = !outcome.failure || outcome.failureClass != FailureClass::Connection;
                CountLostLogEntry(outcome);
            }
            const auto end = Clock::now();
            // A request the cancel flag aborted is no error of the server's.
            if (failure == ErrorClass::Connection && Cancelled())
                return;
            if (!ticket->measured)
                continue;
            ++tally.requests;
            if (answered)
                tally.latency.Record(static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(end - ticket->due)
                        .count()));
            if (failure) {
                ++tally.errors[static_cast<std::size_t>(*failure)];
                live.errors.fetch_add(1, std::memory_order_relaxed);
            }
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
        if (tally.lostLogEntries++ == 0)
            tally.logFailure = *outcome.logFailure;
    }

    SendOutcome Send()
    {
        if (FSettings.road == Road::Direct)
            return FSender.Direct(FSettings.kind, *FDocument, FLog, /*withRows=*/false);
        return FSender.Indirect(FSettings.kind, FInputs);
    }

    // With fresh ids: a new id for the next payment, and its start document;
    // the class of the failure when there is none to be had.
    std::optional<ErrorClass> Prepare()
    {
        if (!FSettings.freshId)
            return std::nullopt;
        const SendOutcome answer =
            FSettings.road == Road::Direct
                ? FSender.Direct(tkTransactionIdGeneration, *FIdDocument, FLog)
                : FSender.Indirect(tkTransactionIdGeneration, FIdInputs);
        CountLostLogEntry(answer);
        if (const auto failure = ClassifyOutcome(answer))
            return failure;
        const std::string id = answer.rows.Value("tranz.azon");
        if (id.empty())
            return ErrorClass::Other;
        SetRow(FInputs, "tranz.azon", id);
        if (FSettings.road == Road::Direct) {
            try {
                TInputXml document = BuildStartDocument(FSettings.kind, FInputs);
                FSigner.Sign(document, FSettings.kind);
                FDocument.emplace(std::move(document));
            } catch (const std::exception &) {
                return ErrorClass::Other;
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

void RequireSettings(const LoadSettings &settings)
{
    if (settings.clients < 1)
        throw Error("A load run needs at least one client.");
    if (!settings.bounds.requests && !settings.bounds.duration)
        throw Error("A load run needs a number of requests or a duration.");
    if (settings.freshId && !IsPayment(settings.kind))
        throw Error("Only a payment (three-party, two-party) takes a fresh transaction id.");
    if (settings.url.empty())
        throw Error("No URL was set for the SOAP call: the service address is empty.");
}

LoadResult Merge(std::vector<std::unique_ptr<Client>> &clients, Clock::time_point measuredStart)
{
    LoadResult result;
    Clock::time_point lastEnd = measuredStart;
    for (const auto &client : clients) {
        const Tally &tally = client->tally;
        result.requests += tally.requests;
        for (std::size_t i = 0; i < ErrorClassCount; ++i)
            result.errors[i] += tally.errors[i];
        result.latency.Add(tally.latency);
        lastEnd = std::max(lastEnd, tally.lastEnd);
        if (result.lostLogEntries == 0)
            result.logFailure = tally.logFailure;
        result.lostLogEntries += tally.lostLogEntries;
    }
    std::uint64_t errors = 0;
    for (const auto count : result.errors)
        errors += count;
    result.successes = result.requests - errors;
    result.seconds = Seconds(lastEnd - measuredStart);
    return result;
}

} // namespace

std::string_view ErrorClassName(ErrorClass errorClass)
{
    return ErrorClassNames[static_cast<std::size_t>(errorClass)];
}

std::optional<ErrorClass> ClassifyOutcome(const SendOutcome &outcome)
{
    if (outcome.failure)
        return ErrorClassOf(outcome.failureClass);
    std::size_t codes = 0;
    for (const auto &message : outcome.messages) {
        std::string_view rest = message;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string_view code = Trim(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            if (code.empty())
                continue;
            if (!code.starts_with("SIKER"))
                return ErrorClass::MessageCodes;
            ++codes;
        }
    }
    if (codes == 0)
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
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    std::size_t done = 0;
    std::exception_ptr failure;
    std::vector<std::thread> threads;
    for (auto &client : clients)
        threads.emplace_back([&, client = client.get()] {
            try {
                client->Run(schedule, live);
            } catch (...) {
                std::lock_guard lock(doneMutex);
                if (!failure)
                    failure = std::current_exception();
                schedule.Stop();
            }
            std::lock_guard lock(doneMutex);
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

    LoadResult result = Merge(clients, schedule.MeasuredStart());
    result.interrupted = interrupted;
    return result;
}

} // namespace zkt::load
