// A query answer of 10,000 records: parsing and serialising it again, and
// showing its last record in the answer grid.
#include "core/uTransformator.h"
#include "transaction/AnswerRows.h"
#include "xml/uXmlTools.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace {

constexpr int RecordCount = 10000;

const std::string &QueryAnswer()
{
    static const std::string answer = [] {
        std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\n<workflowanswer>\n"
                           "  <messagelist><message>SIKERES</message></messagelist>\n  <resultset>\n";
        for (int i = 0; i < RecordCount; ++i) {
            const std::string id = std::to_string(1000000000 + i);
            text += "    <record><posid>#02299991</posid><transactionid>" + id +
                    "</transactionid><state>FELDOLGOZVA</state><responsecode>000</responsecode>"
                    "<authorizationcode>482913</authorizationcode><startdate>2026.12.15 10:01:02"
                    "</startdate><enddate>2026.12.15 10:01:30</enddate><exchange>HUF</exchange>"
                    "<amount>4321</amount><name>\xC1rv\xEDzt\xFBr\xF5 T\xFCk\xF6rf\xFAr\xF3g\xE9p"
                    "</name><mailaddress>arvizturo@example.com</mailaddress></record>\n";
        }
        return text + "  </resultset>\n</workflowanswer>\n";
    }();
    return answer;
}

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

} // namespace

BENCHMARK_MAIN();
