// startWorkflowSynch of the transaction id template against zkt-sandbox on
// loopback, from 1 and from 8 clients at once: requests per second and the
// latency each client sees. The sandbox keeps its state in a database file,
// as it does by default. And the bank's look-up of one payment among many
// finished ones, which first expires the overdue open payments, as every
// request that reads a payment does.
#include "core/uTransformator.h"
#include "sandbox/Payment.h"
#include "sandbox/SandboxBank.h"
#include "sandbox/SandboxServer.h"
#include "sandbox/SandboxStore.h"
#include "services/uMWAccess.h"
#include "transaction/StartDocument.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

class BenchSandbox {
  public:
    BenchSandbox()
        : FFile(std::filesystem::temp_directory_path() /
                ("zkt-sandbox-bench-" + std::to_string(::getpid()) + ".db"))
    {
        zkt::sandbox::SandboxOptions options;
        options.port = 0;
        options.database = FFile.string();
        FServer = std::make_unique<zkt::sandbox::SandboxServer>(options);
        FServer->Start();
    }
    ~BenchSandbox()
    {
        FServer.reset();
        for (const char *suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(FFile.string() + suffix);
    }
    const zkt::sandbox::SandboxServer &Server() const { return *FServer; }

  private:
    std::filesystem::path FFile;
    std::unique_ptr<zkt::sandbox::SandboxServer> FServer;
};

BenchSandbox &Sandbox()
{
    static BenchSandbox sandbox;
    return sandbox;
}

// The id-gen start document as the direct road sends it (ASCII, so its
// ISO-8859-2 text is its UTF-8 text).
std::string StartDocument()
{
    return zkt::BuildStartDocument(zkt::tkTransactionIdGeneration,
                                   zkt::DefaultInputRows(zkt::tkTransactionIdGeneration))
        .Text();
}

double Percentile(std::vector<double> &samples, double fraction)
{
    if (samples.empty())
        return 0;
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index),
                     samples.end());
    return samples[index];
}

void BM_SandboxStartWorkflowSynch(benchmark::State &state)
{
    const std::string url = Sandbox().Server().MWAccessUrl();
    const std::string document = StartDocument();
    zkt::THTTPRIO proxy(zkt::MWAccessFaultTypes());
    proxy.SetURL(url);
    zkt::MWAccessService service(proxy);
    std::vector<double> latencies;
    latencies.reserve(100000);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto answer = service.startWorkflowSynch("KOSARIXTRANZAZONGENERALAS", document);
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        if (!answer || !answer->completed)
            state.SkipWithError("the sandbox gave no completed workflow state");
        benchmark::DoNotOptimize(answer);
    }
    state.SetItemsProcessed(state.iterations());
    const auto average = benchmark::Counter::kAvgThreads;
    state.counters["p50_us"] = benchmark::Counter(Percentile(latencies, 0.50), average);
    state.counters["p99_us"] = benchmark::Counter(Percentile(latencies, 0.99), average);
}
BENCHMARK(BM_SandboxStartWorkflowSynch)
    ->Threads(1)
    ->Threads(8)
    ->MinTime(10.0)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_SandboxFindPaymentAmongMany(benchmark::State &state)
{
    zkt::sandbox::SandboxStore store(":memory:");
    store.Transaction([&](zkt::sandbox::SandboxStore::Session &session) {
        zkt::sandbox::Payment payment;
        payment.posId = "#02299991";
        payment.state = zkt::sandbox::PaymentState::Completed;
        for (std::int64_t i = 0; i < state.range(0); ++i) {
            payment.transactionId = "T-" + std::to_string(i);
            payment.deadlineMs = i;
            session.InsertPayment(payment);
        }
    });
    zkt::sandbox::SandboxBank bank(store, {});
    for (auto _ : state) {
        auto found = bank.FindPayment("#02299991", "T-0");
        if (!found)
            state.SkipWithError("the payment is not found");
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SandboxFindPaymentAmongMany)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
