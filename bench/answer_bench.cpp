// A query answer of 10,000 records: parsing and serialising it again, and
// showing its last record in the answer grid; one record of very many fields.
#include "bench/QueryAnswer.h"
#include "core/uTransformator.h"
#include "transaction/AnswerRows.h"
#include "xml/uXmlTools.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace {

using zkt::bench::QueryAnswer;
constexpr int RecordCount = zkt::bench::QueryAnswerRecords;

void ReportPeakMemory(benchmark::State &state)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["answer_MiB"] = static_cast<double>(QueryAnswer().size()) / (1024.0 * 1024.0);
}

void BM_ParseAndSerialiseQueryAnswer(benchmark::State &state)
{
    for (auto _ : state) {
        const auto answer = zkt::TOutputXml::Create(QueryAnswer());
        auto text = answer.Text();
        benchmark::DoNotOptimize(text);
    }
    ReportPeakMemory(state);
}
BENCHMARK(BM_ParseAndSerialiseQueryAnswer)->Unit(benchmark::kMillisecond);

void BM_ShowLastRecord(benchmark::State &state)
{
    const auto answer = zkt::TOutputXml::Create(QueryAnswer());
    for (auto _ : state) {
        zkt::NameValueList grid = zkt::DefaultAnswerRows(zkt::tkTransactionQuery);
        zkt::ShowAnswerRecord(answer, zkt::tkTransactionQuery, RecordCount - 1, grid);
        benchmark::DoNotOptimize(grid);
    }
    ReportPeakMemory(state);
}
BENCHMARK(BM_ShowLastRecord)->Unit(benchmark::kMicrosecond);

// One record of n fields the grid does not list: each is looked up among the
// rows so far and appended, and the whole stays linear in n.
void BM_FillRecordOfManyFields(benchmark::State &state)
{
    const auto fields = static_cast<int>(state.range(0));
    std::string text = "<r><messagelist/><resultset><record>";
    for (int i = 0; i < fields; ++i)
        text += "<field" + std::to_string(i) + ">v</field" + std::to_string(i) + ">";
    const auto answer = zkt::TOutputXml::Create(text + "</record></resultset></r>");
    for (auto _ : state) {
        zkt::NameValueList grid = zkt::DefaultAnswerRows(zkt::tkTransactionQuery);
        zkt::ShowAnswerRecord(answer, zkt::tkTransactionQuery, 0, grid);
        benchmark::DoNotOptimize(grid);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FillRecordOfManyFields)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
