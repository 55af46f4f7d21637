// zkt load: the latency histogram, the arrival schedule, and runs against
// zkt-sandbox and against loopback servers that refuse or stall.
#include "core/Base64.h"
#include "load/ArrivalSchedule.h"
#include "load/HistogramLog.h"
#include "load/LatencyHistogram.h"
#include "load/LoadReport.h"
#include "load/LoadRun.h"
#include "load/LoadThresholds.h"
#include "tests/LoopbackServer.h"
#include "tests/Programs.h"
#include "tests/SandboxSupport.h"
#include "tests/TestFiles.h"
#include "transaction/AnswerRows.h"
#include "transaction/StartDocument.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <random>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zkt::load {
namespace {

using namespace std::chrono_literals;

// Percentiles here are nearest rank: the answer for p is the value at rank p/100 × count. With the
// values 1 to 1000 rank and value are the same number, so 99.9 % of 1000 is rank 999 and must give
// 999. Values this small come back exactly, without the bucket rounding that the next test allows
// for.
TEST(LatencyHistogram, PercentilesOfAKnownSet)
{
    // 1 to 1000 µs in a shuffled order: every rank is known exactly.
    std::vector<std::uint64_t> values(1000);
    std::iota(values.begin(), values.end(), 1);
    // The seed is fixed, so a failure repeats with the same order. The order itself must not
    // matter to any figure checked below.
    std::shuffle(values.begin(), values.end(), std::mt19937(16));
    LatencyHistogram histogram;
    for (const auto value : values)
        histogram.Record(value);
    EXPECT_EQ(histogram.Count(), 1000u);
    EXPECT_EQ(histogram.Min(), 1u);
    EXPECT_EQ(histogram.ValueAtPercentile(50), 500u);
    EXPECT_EQ(histogram.ValueAtPercentile(90), 900u);
    EXPECT_EQ(histogram.ValueAtPercentile(99), 990u);
    EXPECT_EQ(histogram.ValueAtPercentile(99.9), 999u);
    EXPECT_EQ(histogram.ValueAtPercentile(100), 1000u);
    EXPECT_EQ(histogram.Max(), 1000u);
    // An empty histogram answers 0 instead of failing, so a caller that must tell "nothing
    // recorded" from "0 µs" has to look at Count().
    EXPECT_EQ(LatencyHistogram().ValueAtPercentile(99), 0u);

    // Two halves merged answer as the whole.
    LatencyHistogram low, high;
    for (const auto value : values)
        (value <= 500 ? low : high).Record(value);
    // The largest value lies in high alone, so the later Max() of 1000 can only have come through
    // Add; the minimum must survive the same merge.
    low.Add(high);
    for (const double percentile : {50.0, 90.0, 99.0, 99.9})
        EXPECT_EQ(low.ValueAtPercentile(percentile), histogram.ValueAtPercentile(percentile));
    EXPECT_EQ(low.Min(), 1u);
    EXPECT_EQ(low.Max(), 1000u);
}

TEST(LatencyHistogram, ThreeSignificantDigitsFromMicrosecondsToAnHour)
{
    // A large set where the buckets are wide: each percentile within 0.1 % of
    // the exact nearest-rank value, and never below it.
    std::vector<std::uint64_t> values;
    // A fixed seed again, so the 0.1 % bound is tried on the same sample in each run with the same
    // standard library.
    std::mt19937_64 random(7);
    // The median is 5000 µs, and the wide spread reaches from a few microseconds into minutes, so
    // the percentiles fall in buckets of very different widths.
    std::lognormal_distribution<double> spread(std::log(5000.0), 2.5);
    // Samples are capped at HighestTrackable, which keeps the sorted list and the histogram
    // comparable: the precision is claimed for that range.
    for (int i = 0; i < 100'000; ++i)
        values.push_back(std::min<std::uint64_t>(static_cast<std::uint64_t>(spread(random)),
                                                 LatencyHistogram::HighestTrackable));
    LatencyHistogram histogram;
    for (const auto value : values)
        histogram.Record(value);
    std::sort(values.begin(), values.end());
    for (const double percentile : {1.0, 50.0, 90.0, 99.0, 99.9, 99.99}) {
        // Every percentile here is a whole rank of 100,000.
        const auto rank = static_cast<std::size_t>(std::llround(percentile / 100 * values.size()));
        const std::uint64_t exact = values[rank - 1];
        const std::uint64_t found = histogram.ValueAtPercentile(percentile);
        // The histogram answers with the top of the bucket that holds the rank. The result may
        // therefore lie above the exact value but must not lie below it, which is why the two
        // bounds are not symmetrical.
        EXPECT_GE(found, exact) << percentile;
        EXPECT_LE(static_cast<double>(found), static_cast<double>(exact) * 1.001) << percentile;
    }
    // The maximum is kept exactly and apart from the buckets, so no tolerance applies here.
    EXPECT_EQ(histogram.Max(), values.back());

    // Single values at the edges of the buckets and beyond the hour.
    for (const std::uint64_t value :
         {std::uint64_t{0}, std::uint64_t{2047}, std::uint64_t{2048}, std::uint64_t{4097},
          std::uint64_t{3'599'999'999}, std::uint64_t{7'200'000'000}}) {
        // A lone value is minimum, maximum and every percentile at once, so the answer must be the
        // value itself and not the top of its bucket. That holds even for 7,200,000,000 µs, two
        // hours, which lies past the tracked hour.
        LatencyHistogram one;
        one.Record(value);
        EXPECT_EQ(one.ValueAtPercentile(50), value);
        EXPECT_EQ(one.Max(), value);
    }
}

// The schedule is drained without waiting: Next() gives out tickets as fast as it is asked, each
// with the time at which its request should start. The waiting is left to the caller, who asks
// WhenDue.
TEST(ArrivalSchedule, RateAndBoundsSetTheTickets)
{
    struct Case {
        const char *name;
        ScheduleBounds bounds;
        std::size_t warmupTickets, measuredTickets;
    };
    // The end of a duration is exclusive: one second at 10/s gives the due times 0.0 to 0.9 s, ten
    // tickets. Warm-up tickets don't use up the request bound: 500 ms at 10/s gives five
    // unmeasured tickets at 0.0 to 0.4 s, then the three requested ones from 0.5 s on. With two
    // bounds, the one reached first ends the schedule.
    const Case cases[] = {
        {"five at 100/s", {.requests = 5, .rate = 100.0}, 0, 5},
        {"a second at 10/s", {.duration = 1s, .rate = 10.0}, 0, 10},
        {"half a second's warm-up first", {.requests = 3, .rate = 10.0, .warmup = 500ms}, 5, 3},
        {"the requests end it before the duration",
         {.requests = 4, .duration = 10s, .rate = 100.0},
         0,
         4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = Clock::now();
        ArrivalSchedule schedule(c.bounds, start);
        std::vector<Ticket> tickets;
        // Next() gives an empty optional once a bound is reached, which ends the loop. The cases
        // here all have such a bound; without one the loop would not end.
        while (const auto ticket = schedule.Next())
            tickets.push_back(*ticket);
        ASSERT_EQ(tickets.size(), c.warmupTickets + c.measuredTickets);
        for (std::size_t i = 0; i < tickets.size(); ++i) {
            // Due times follow the rate from the start, not the clock.
            const auto offset = std::chrono::duration<double>(tickets[i].due - start).count();
            // Ticket i is due at i / rate, counted from the start through the warm-up as well:
            // ticket 5 at 10/s is due at 0.5 s. The rate is dereferenced, so a case added to the
            // table must set one.
            EXPECT_NEAR(offset, static_cast<double>(i) / *c.bounds.rate, 1e-6);
            EXPECT_EQ(tickets[i].measured, i >= c.warmupTickets);
        }
        // Asking again after the end must give nothing again, since several clients may each ask
        // once more before they stop.
        EXPECT_FALSE(schedule.Next());
    }

    // A stopped schedule hands out nothing, and a request that waits for its
    // due time never goes.
    const auto now = Clock::now();
    // An hour's duration leaves this schedule far from its end, so what follows can only be the
    // work of Stop().
    ArrivalSchedule schedule({.duration = 1h}, now);
    // The boundary counts as due: a due time equal to the present starts now, and one a
    // millisecond ahead has to wait.
    EXPECT_EQ(schedule.WhenDue(now, now), ArrivalSchedule::Start::Now);
    EXPECT_EQ(schedule.WhenDue(now + 1ms, now), ArrivalSchedule::Start::Later);
    schedule.Stop();
    // The same call answered Now before Stop(). A client that wakes from its wait must therefore
    // ask again before it sends.
    EXPECT_EQ(schedule.WhenDue(now, now), ArrivalSchedule::Start::Never);
    EXPECT_FALSE(schedule.Next());
}

// The number of requests is the area under the rate's curve: 10 s × 50 / 2 = 250, then 30 s × (50
// + 200) / 2 = 3750, then 10 s × 200 / 2 = 1000. StageDueOffset turns this round and finds the
// time at which the area reaches a given arrival; in the first stage the area is 2.5 t², so
// arrival 10 comes around 2 s.
TEST(ArrivalSchedule, StagesRampTheRateLinearly)
{
    // 0 to 50 a second over 10 s, 50 to 200 over 30 s, down to 0 over 10 s:
    // 250 + 3750 + 1000 requests. Each second gets the ramp's arrivals in it.
    const std::vector<Stage> stages = {{10s, 50}, {30s, 200}, {10s, 0}};
    // The same ramp written out by hand: the rate climbs by 5 a second in each second through the
    // first two stages, then falls by 20. It must be changed together with the stages above.
    const auto rampRate = [](double t) {
        if (t < 10)
            return 5 * t;
        if (t < 40)
            return 50 + 5 * (t - 10);
        return 200 - 20 * (t - 40);
    };
    // One slot for each second of the 50 s. The at() below throws for an offset of 50 s or more,
    // so an arrival past the last stage fails the test instead of writing outside the vector.
    std::vector<std::size_t> perSecond(50);
    std::uint64_t number = 0;
    // The loop ends at the first number that has no due time, which leaves number equal to the
    // count of arrivals.
    for (; const auto offset = StageDueOffset(stages, number); ++number)
        ++perSecond.at(static_cast<std::size_t>(std::chrono::duration<double>(*offset).count()));
    EXPECT_EQ(number, 5000u);
    // The first two and the last two seconds are left out; the total of 5000 above still covers
    // them.
    for (std::size_t second = 2; second < 48; ++second) {
        // On a straight ramp the mean of the rates at both ends of a second is exactly the area
        // under it. Second 10 runs from 50 to 55, so 52.5 arrivals are expected, give or take
        // 6.25. The ramp bends at 10 and 40 s, on whole seconds, so no second contains a bend.
        const double expected = (rampRate(second) + rampRate(second + 1.0)) / 2;
        EXPECT_NEAR(static_cast<double>(perSecond[second]), expected, 0.1 * expected + 1) << second;
    }

    // The schedule hands them out so: the last due before the end.
    const auto start = Clock::now();
    // Up to 20 a second and back, one second each way: 10 + 10 = 20 tickets. No warm-up is set, so
    // all of them are measured.
    ArrivalSchedule schedule({.stages = {{1s, 20}, {1s, 0}}}, start);
    std::size_t tickets = 0;
    Clock::time_point last = start;
    while (const auto ticket = schedule.Next()) {
        ++tickets;
        EXPECT_TRUE(ticket->measured);
        last = ticket->due;
    }
    EXPECT_EQ(tickets, 20u);
    // The end of the last stage is exclusive, as with a plain duration.
    EXPECT_LT(last - start, 2s);
}

// A threshold goes through two steps: ParseThreshold reads the text and throws on what it can't
// read, and JudgeThresholds compares it with a result. The figures are built by hand so that each
// has a round value.
TEST(LoadThresholds, ReadAndJudged)
{
    LoadResult result;
    for (std::uint64_t value = 1; value <= 1000; ++value)
        result.latency.Record(value * 1000); // 1 to 1000 ms
    result.requests = 1000;
    // Twenty declined requests out of 1000 make an error share of 2 %. Throughput counts them too:
    // 1000 requests in 2 s are 500/s, while the successes alone would give 490/s.
    result.CountReason(ErrorClass::MessageCodes, "ELUTASITVA", 20);
    result.successes = 980;
    result.seconds = 2;

    struct Case {
        const char *text;
        // The figure the result holds for this threshold; empty means that the text must be
        // refused at parsing.
        std::optional<double> value;
        bool met;
    };
    // The comparison is strict unless written with "=": p99.9 is 999 ms, so "p99.9<999" is not
    // met. Spaces may stand around the parts, and the units may be left out.
    const Case cases[] = {
        {"p99<1000ms", 990.0, true},     {"p99 < 200 ms", 990.0, false},
        {"p50<=501", 500.0, true},       {"p99.9<999", 999.0, false},
        {"max<1s", {}, false}, // refused below: only ms
        {"errors<1%", 2.0, false},       {"errors < 5 %", 2.0, true},
        {"throughput>400", 500.0, true}, {"throughput>=600/s", 500.0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        if (!c.value) {
            EXPECT_THROW(ParseThreshold(c.text), Error);
            continue;
        }
        const auto verdicts = JudgeThresholds({ParseThreshold(c.text)}, result);
        ASSERT_EQ(verdicts.size(), 1u);
        // The verdict repeats the threshold as it was typed, spaces included, so that reports can
        // show the user's own wording.
        EXPECT_EQ(verdicts[0].text, c.text);
        ASSERT_TRUE(verdicts[0].value);
        // Latencies come back as their bucket's top, within 0.1 %.
        EXPECT_NEAR(*verdicts[0].value, *c.value, *c.value / 1000);
        EXPECT_EQ(verdicts[0].met, c.met);
    }
    // In turn: a percentile that isn't offered, no comparison, no bound, a time unit on a share,
    // an unknown figure and a negative bound.
    for (const char *wrong : {"p98<10ms", "p99", "p99<", "errors<1ms", "latency<5", "p99<-1"})
        EXPECT_THROW(ParseThreshold(wrong), Error) << wrong;

    // Nothing answered: no latency to meet a bound with.
    LoadResult unanswered;
    // No latency is recorded, and an empty histogram answers 0 for p99. Taken as a figure, 0 would
    // pass "p99<200ms", so the verdict must carry no value and count as not met.
    unanswered.requests = 5;
    unanswered.CountReason(ErrorClass::Connection, "Connection refused", 5);
    const auto verdicts = JudgeThresholds({ParseThreshold("p99<200ms")}, unanswered);
    EXPECT_FALSE(verdicts[0].value);
    EXPECT_FALSE(verdicts[0].met);
}

// A run's result as HistogramLogText takes it: latencies and figures.
LoadResult RunOf(const std::vector<std::uint64_t> &latencies, std::uint64_t declined,
                 double startedAt, double seconds)
{
    // A declined request was answered, so it has its latency among the others and the request
    // count is simply the number of latencies. The declined count must not exceed it, or the
    // unsigned subtraction for the successes would wrap round.
    LoadResult result;
    for (const auto value : latencies)
        result.latency.Record(value);
    result.requests = latencies.size();
    result.CountReason(ErrorClass::MessageCodes, "LEJARTKARTYA", declined);
    result.successes = result.requests - declined;
    result.startedAt = startedAt;
    result.seconds = seconds;
    return result;
}

// Both runs travel through the text form and back, and the merged result is compared with a union
// made in memory with Add. This covers writing, reading and merging together.
TEST(LoadHistogramLog, MergedRunsAreTheRunOfTheirUnion)
{
    // Two machines' runs of a wide spread, one of them holding the maximum.
    std::mt19937_64 random(11);
    std::lognormal_distribution<double> spread(std::log(8000.0), 1.5);
    std::vector<std::uint64_t> first, second;
    // Two of three samples go to the first run, so the runs differ in size and a merge that
    // averaged their percentiles would show. The added 1 keeps each latency at 1 µs or more.
    for (int i = 0; i < 20'000; ++i)
        (i % 3 ? first : second).push_back(static_cast<std::uint64_t>(spread(random)) + 1);
    LoadSettings settings;
    settings.clients = 8;
    const LoadResult a = RunOf(first, 7, 1'700'000'000.0, 30);
    const LoadResult b = RunOf(second, 5, 1'700'000'010.0, 30);
    const MergedRuns merged = MergeHistogramLogs(
        {{"a.hlog", HistogramLogText(settings, a)}, {"b.hlog", HistogramLogText(settings, b)}});

    // The reference is built from the same recorded histograms. Its percentiles must be equal, not
    // merely near, because the log has to preserve the count of each bucket.
    LatencyHistogram all = a.latency;
    all.Add(b.latency);
    EXPECT_EQ(merged.runs, 2u);
    EXPECT_EQ(merged.result.latency.Count(), all.Count());
    EXPECT_EQ(merged.result.latency.Max(), all.Max());
    for (const double percentile : {50.0, 90.0, 99.0, 99.9})
        EXPECT_EQ(merged.result.latency.ValueAtPercentile(percentile),
                  all.ValueAtPercentile(percentile))
            << percentile;
    EXPECT_EQ(merged.result.requests, 20'000u);
    EXPECT_EQ(merged.result.successes, 20'000u - 12);
    // The same reason from both runs becomes one entry: 7 + 5 = 12.
    EXPECT_EQ(merged.result.errorReasons[static_cast<std::size_t>(ErrorClass::MessageCodes)].at(
                  "LEJARTKARTYA"),
              12u);
    EXPECT_NEAR(merged.result.seconds, 40, 0.01); // from the first start to the last end
    // The machines ran side by side, so their clients are added: 8 + 8.
    EXPECT_EQ(merged.settings->clients, 16);

    // What is no log says where.
    EXPECT_THROW(MergeHistogramLogs({{"x.hlog", "0.000,1.000,1.000,not-base64!\n"}}), Error);
    // A log without a single interval line is refused as well; it doesn't pass as an empty run.
    EXPECT_THROW(MergeHistogramLogs({{"empty.hlog", "#[nothing]\n"}}), Error);
}

// HdrHistogram's Java library, as Debian packages it, reads what zkt writes
// and writes what zkt reads (tests/scripts/HdrHistogramExchange.java).
TEST(LoadHistogramLog, HdrHistogramsOwnLibraryReadsAndWritesIt)
{
    if (std::string(ZKT_JAVA).empty() || std::string(ZKT_HDRHISTOGRAM_JAR).empty())
        GTEST_SKIP() << "no Java or no HdrHistogram jar (scripts/install-deps installs them)";
    // The process id in the name keeps test programs that run at the same time out of each other's
    // folder.
    const auto folder =
        std::filesystem::temp_directory_path() / ("zkt-hdr-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // One helper program serves both directions: "read" prints the figures of a log, and "write"
    // creates a log at the given path.
    const auto exchange = [&folder](const char *what, const std::string &file) {
        return test::RunProgram(
            {ZKT_JAVA, "-cp", ZKT_HDRHISTOGRAM_JAR, ZKT_HDR_EXCHANGE, what, file}, folder);
    };

    // 1 to 1000 ms, and a maximum between two steps of the histogram.
    std::vector<std::uint64_t> values;
    for (std::uint64_t ms = 1; ms <= 1000; ++ms)
        values.push_back(ms * 1000);
    // Replaces the last value, 1,000,000, so the count stays at 1000 and only the maximum falls
    // between two steps.
    values.back() = 1'000'123;
    const LoadResult ours = RunOf(values, 0, 1'700'000'000.0, 2);
    const auto ourFile = (folder / "zkt.hlog").string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the Java program opens the file.
    std::ofstream(ourFile) << HistogramLogText(LoadSettings{}, ours);
    const auto read = exchange("read", ourFile);
    ASSERT_EQ(read.exitCode, 0) << read.err;
    std::istringstream figures(read.out);
    // The figures start at 0 and must be read in the order in which the helper prints them. If its
    // output is short or not a number, the missing ones stay 0 and the checks fail.
    std::uint64_t count = 0, max = 0, p50 = 0, p99 = 0;
    figures >> count >> max >> p50 >> p99;
    EXPECT_EQ(count, 1000u);
    // Java gives the top of a value's step, zkt the exact maximum.
    EXPECT_NEAR(static_cast<double>(max), 1'000'123.0, 1000.0);
    // Both sides name the top of the same bucket, so the percentiles must agree exactly; only the
    // maximum needs a tolerance.
    EXPECT_EQ(p50, ours.latency.ValueAtPercentile(50));
    EXPECT_EQ(p99, ours.latency.ValueAtPercentile(99));

    const auto javaFile = (folder / "java.hlog").string();
    const auto written = exchange("write", javaFile);
    ASSERT_EQ(written.exitCode, 0) << written.err;
    const MergedRuns merged = MergeHistogramLogs({{javaFile, test::ReadFile(javaFile)}});
    EXPECT_EQ(merged.result.latency.Count(), 1000u);
    EXPECT_EQ(merged.result.requests, 1000u); // another program's latencies: answered requests
    // A log of another program has no load settings in it, so the optional stays empty and must be
    // tested before use.
    EXPECT_FALSE(merged.settings);
    // The tolerances from here on are 0.1 % of each figure, the width a bucket may have: 500 µs at
    // 500,000 µs.
    EXPECT_NEAR(static_cast<double>(merged.result.latency.ValueAtPercentile(50)), 500'000.0, 500.0);
    EXPECT_NEAR(static_cast<double>(merged.result.latency.ValueAtPercentile(99)), 990'000.0, 990.0);
    EXPECT_NEAR(static_cast<double>(merged.result.latency.Max()), 1'000'000.0, 1000.0);
    EXPECT_NEAR(merged.result.seconds, 2, 0.01);
    std::filesystem::remove_all(folder);
}

// An empty optional from ClassifyOutcome means success; otherwise it names the class under which
// the request is counted.
TEST(LoadOutcome, SuccessIsEveryCodeASuccessCode)
{
    struct Case {
        std::vector<std::string> messages;
        std::optional<FailureClass> failure;
        std::optional<ErrorClass> expected;
    };
    // One code that isn't a success spoils the whole answer, whether the codes come as separate
    // messages or as a comma-separated list in one. No message at all is not a success either: it
    // counts under the message codes. A failed call takes its error class from its failure class.
    const Case cases[] = {
        {{"SIKER"}, {}, std::nullopt},
        {{"SIKERESWEBSHOPFIZETES"}, {}, std::nullopt},        // the demo answers' wording
        {{"SIKER,ELUTASITVA"}, {}, ErrorClass::MessageCodes}, // the merchant road's list
        {{"SIKER", "LETEZOAZONOSITO"}, {}, ErrorClass::MessageCodes},
        {{}, {}, ErrorClass::MessageCodes},
        {{}, FailureClass::Connection, ErrorClass::Connection},
        {{}, FailureClass::HttpStatus, ErrorClass::HttpStatus},
        {{}, FailureClass::SoapFault, ErrorClass::SoapFault},
        {{}, FailureClass::Other, ErrorClass::Other},
    };
    for (const auto &c : cases) {
        SendOutcome outcome;
        outcome.messages = c.messages;
        if (c.failure) {
            outcome.failure = "failed";
            outcome.failureClass = *c.failure;
        }
        EXPECT_EQ(ClassifyOutcome(outcome), c.expected)
            << (c.messages.empty() ? "(none)" : c.messages.front());
    }
}

// A sandbox answer of the id template, as it travelled: what the loopback
// servers below answer with.
std::string RecordedIdAnswer()
{
    // The sandbox lives only as long as this function; the answer is returned as a string and can
    // be served long after it is gone.
    const auto sandbox = test::StartSandbox(test::SandboxTestOptions());
    TransactionLog log = TransactionLog::None();
    DirectRoadTarget target;
    target.url = sandbox->MWAccessUrl();
    const SendOutcome outcome = SendDirect(
        tkTransactionIdGeneration,
        BuildStartDocument(tkTransactionIdGeneration, DefaultInputRows(tkTransactionIdGeneration)),
        target, 0, log);
    // This check is not an ASSERT because GoogleTest's fatal checks can only stand in functions
    // that return void. The failure's text is dereferenced only when the check fails, so the
    // optional holds a value then.
    EXPECT_FALSE(outcome.failure) << *outcome.failure;
    return outcome.soapResponse;
}

LoadSettings IdSettings(const std::string &url)
{
    // Settings for unsigned id requests, which need no certificate. The bounds are left for the
    // caller to set, and so is any client count that matters to the test.
    LoadSettings settings;
    settings.kind = tkTransactionIdGeneration;
    settings.inputs = DefaultInputRows(tkTransactionIdGeneration);
    settings.url = url;
    settings.sign = false;
    return settings;
}

// Enough clients that every thread of a run drives several.
int ManyClients()
{
    // hardware_concurrency() may return 0 when the number is unknown, and the floor of 1 then
    // still gives three clients. On eight cores it gives 24.
    return 3 * static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
}

class LoadRuns : public test::TempFolderTest {
  protected:
    void SetUp() override
    {
        // The base class goes first because FFolder is used in the next line.
        TempFolderTest::SetUp();
        // Points at a file that doesn't exist in the test's own folder, so a certificate database
        // on the developer's machine can't influence a run. The programs started by the tests
        // inherit the variable.
        setenv("ZKT_CERT_DB", (FFolder / "no-database").c_str(), 1);
    }
};

TEST_F(LoadRuns, ErrorClassesAreCountedApart)
{
    // The recorded answer with its workflow answer (base64 in "result") declined.
    std::string declined = RecordedIdAnswer();
    // Finds the end of the opening tag from its beginning, so attributes or a longer name after
    // "<result" don't matter. Both positions are used again below and hold because the text isn't
    // changed in between.
    const auto resultStart = declined.find('>', declined.find("<result")) + 1;
    const auto resultEnd = declined.find("</result>");
    std::string result =
        Base64Decode(declined.substr(resultStart, resultEnd - resultStart)).value_or("");
    // If the answer held no such code, or didn't decode, find would give npos and replace would
    // throw std::out_of_range. The test then fails here instead of serving an answer that was
    // never declined.
    result.replace(result.find("SIKER"), 5, "ELUTASITVA");
    declined.replace(resultStart, resultEnd - resultStart, Base64Encode(result));
    const std::string fault =
        "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><e:Fault>"
        "<faultcode>e:Server</faultcode><faultstring>busy</faultstring></e:Fault></e:Body>"
        "</e:Envelope>";

    // A port that is bound but not listening refuses every connection.
    const int closed = socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at 0, so the system picks a free one and getsockname reads it back. The
    // socket stays open until the end of the test, which keeps the port from being given to
    // another program that might listen on it.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr *>(&address), length), 0);
    getsockname(closed, reinterpret_cast<sockaddr *>(&address), &length);
    const std::string refusingUrl = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
                                    "/mwaccesspublic/services/MWAccess";

    struct Case {
        const char *name;
        std::optional<test::LoopbackServer::Answer> answer; // none: the refusing port
        ErrorClass expected;
        // "onnect" in the first case matches "Connection" as well as "connect", since the wording
        // belongs to the library.
        const char *reason; // a part of it: the rest is curl's or libxml2's
    };
    const Case cases[] = {
        {"connection refused", std::nullopt, ErrorClass::Connection, "onnect"},
        {"HTTP 503", test::LoopbackServer::Answer{503, "text/plain", "busy\n"},
         ErrorClass::HttpStatus, "Service Unavailable (503)"},
        {"SOAP fault", test::LoopbackServer::Answer{500, "text/xml", fault}, ErrorClass::SoapFault,
         "busy"},
        {"declined", test::LoopbackServer::Answer{200, "text/xml", declined},
         ErrorClass::MessageCodes, "ELUTASITVA"},
        {"not XML", test::LoopbackServer::Answer{200, "text/xml", "<oops"}, ErrorClass::Other, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::LoopbackServer server;
        if (c.answer)
            server.SetAnswer(*c.answer);
        LoadSettings settings = IdSettings(c.answer ? server.Url() : refusingUrl);
        // There may be more clients than requests here. The six are shared by all the threads, so
        // the exact count below also shows that no thread goes past the bound on its own.
        settings.clients = ManyClients();
        settings.bounds.requests = 6;
        const LoadResult result = RunLoad(settings);
        EXPECT_EQ(result.requests, 6u);
        EXPECT_EQ(result.successes, 0u);
        EXPECT_EQ(result.Errors(c.expected), 6u);
        // Only an answer has a latency.
        EXPECT_EQ(result.latency.Count(), c.expected == ErrorClass::Connection ? 0u : 6u);
        // One reason for all six, and nothing of the address in it.
        const auto &reasons = result.errorReasons[static_cast<std::size_t>(c.expected)];
        // An ASSERT, because the lines after it dereference begin(), which an empty map doesn't
        // allow.
        ASSERT_EQ(reasons.size(), 1u);
        EXPECT_NE(reasons.begin()->first.find(c.reason), std::string::npos)
            << reasons.begin()->first;
        EXPECT_EQ(reasons.begin()->first.find("/mwaccesspublic"), std::string::npos);
        EXPECT_EQ(reasons.begin()->second, 6u);
        // The first connection error is kept for that class alone; the other cases must leave it
        // empty.
        EXPECT_EQ(result.firstConnectionError.empty(), c.expected != ErrorClass::Connection);
    }
    close(closed);
}

TEST_F(LoadRuns, AFixedRateShowsAStallInTheHighPercentiles)
{
    // The whole server stops for 600 ms at its 40th request. At 200 requests a
    // second some 120 requests fall due meanwhile; counted from their intended
    // start they show the stall, though only one request met it.
    const std::string answer = RecordedIdAnswer();
    httplib::Server server;
    std::mutex serving;
    int served = 0;
    server.Post(".*", [&](const httplib::Request &, httplib::Response &response) {
        // The lock is held through the sleep, so all the other requests wait behind the 40th.
        // Sleeping without it would stall a single connection while the others went on.
        std::lock_guard lock(serving);
        if (++served == 40)
            std::this_thread::sleep_for(600ms);
        response.set_content(answer, "text/xml; charset=utf-8");
    });
    // Turns off Nagle's algorithm, which could hold small answers back for some milliseconds and
    // blur latencies that should be short outside the stall.
    server.set_tcp_nodelay(true);
    // The port is bound before the listening thread starts, because the run's address needs its
    // number.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread listening([&] { server.listen_after_bind(); });

    LoadSettings settings = IdSettings("http://127.0.0.1:" + std::to_string(port) + "/mw");
    settings.clients = 4;
    settings.bounds.requests = 400;
    // At 200 a second a request falls due every 5 ms, and the 400 take about 2 s.
    settings.bounds.rate = 200;
    const LoadResult result = RunLoad(settings);
    // The server must stop before the join, or listen_after_bind would not return; the thread must
    // be joined before it is destroyed.
    server.stop();
    listening.join();

    EXPECT_EQ(result.successes, 400u);
    EXPECT_GE(result.latency.Max(), 600'000u);
    // Of 400 requests p99 is rank 396, the fifth largest latency. It fell due some 20 ms into the
    // stall and so waited about 580 ms. For p90, rank 360, it is the 41st largest, at about 400
    // ms. The bounds below leave room for a slow machine, yet timing from the actual sending would
    // miss them, as four clients can have only four requests caught in the stall.
    EXPECT_GE(result.latency.ValueAtPercentile(99), 300'000u);
    EXPECT_GE(result.latency.ValueAtPercentile(90), 100'000u);
}

TEST_F(LoadRuns, ARateTheClientsCannotKeepIsSaidNotHeld)
{
    // One client and answers that take 200 ms cannot go 50 times a second;
    // without a rate there is nothing to hold.
    test::LoopbackServer server;
    server.SetAnswer({200, "text/xml; charset=utf-8", RecordedIdAnswer(), 200ms});
    LoadSettings settings = IdSettings(server.Url());
    // One client that waits 200 ms for each answer sends at most five requests a second, a tenth
    // of the rate asked for. The requests still all go out and succeed, only late.
    settings.clients = 1;
    settings.bounds.requests = 10;
    settings.bounds.rate = 50;
    const LoadResult slow = RunLoad(settings);
    EXPECT_EQ(slow.successes, 10u);
    // rateHeld is an optional bool, so this comparison demands a value that is false. An empty
    // optional would not pass.
    EXPECT_EQ(slow.rateHeld, false);
    const std::string text = LoadReportText(settings, slow);
    EXPECT_NE(text.find(RateNotHeldText), std::string::npos) << text;
    EXPECT_EQ(nlohmann::json::parse(LoadReportJson(settings, slow))["rate_held"], false);

    settings.bounds.rate.reset();
    settings.bounds.requests = 2;
    const LoadResult free = RunLoad(settings);
    // Here the optional itself is tested, so the check means that it is empty: without a rate
    // there is no verdict, and the JSON report leaves the key out instead of writing false.
    EXPECT_FALSE(free.rateHeld);
    EXPECT_FALSE(nlohmann::json::parse(LoadReportJson(settings, free)).contains("rate_held"));
}

TEST_F(LoadRuns, AServerThatNeverAnswersEndsInTimeOutsOrByCancelling)
{
    test::SilentServer silent;
    CallCancel cancel;

    // Every request runs into the time-out: each a connection error, none
    // with a latency.
    LoadSettings timed = IdSettings(silent.Url());
    timed.clients = 2;
    timed.bounds.requests = 4;
    timed.transport.timeout = 200ms;
    // The cancel flag is attached but not raised in this run. The result must not call itself
    // interrupted: requests that time out are errors, not a cancelled run.
    timed.transport.cancel = &cancel;
    const LoadResult timedOut = RunLoad(timed);
    EXPECT_EQ(timedOut.requests, 4u);
    EXPECT_EQ(timedOut.Errors(ErrorClass::Connection), 4u);
    EXPECT_EQ(timedOut.latency.Count(), 0u);
    EXPECT_FALSE(timedOut.interrupted);

    // No time-out: only the cancel flag ends the requests under way, which
    // count for nothing, and the clients that wait for a due time far off.
    struct Case {
        const char *name;
        std::optional<double> rate;
    };
    // The two cases catch clients in different states. Without a rate they are all waiting for an
    // answer; at 0.01 a second the first request is due at once and the second after 100 s, so
    // nearly all the clients are still waiting for their due time.
    const Case cases[] = {{"as fast as they can", std::nullopt}, {"one request every 100 s", 0.01}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case left the flag raised; without the reset the next run would be
        // cancelled from its start.
        cancel.Reset();
        LoadSettings waiting = IdSettings(silent.Url());
        waiting.clients = ManyClients();
        waiting.bounds.duration = 120s;
        waiting.bounds.rate = c.rate;
        waiting.transport.cancel = &cancel;
        std::thread canceller([&cancel] {
            std::this_thread::sleep_for(300ms);
            cancel.Cancel();
        });
        const auto started = std::chrono::steady_clock::now();
        const LoadResult cancelled = RunLoad(waiting);
        // The thread refers to cancel on this function's stack, so it is joined before the flag is
        // reset or destroyed.
        canceller.join();
        EXPECT_TRUE(cancelled.interrupted);
        // Cancelled requests are neither successes nor errors, so the count stays at 0 although
        // some were under way.
        EXPECT_EQ(cancelled.requests, 0u);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 60s); // not the duration's end
    }
}

TEST_F(LoadRuns, EveryClientHasARequestUnderWayAtOnce)
{
    // The server holds each request until all the clients have one under
    // way: clients that shared a thread but waited for their answers one
    // after another would never all be there.
    const int clients = ManyClients();
    const std::string answer = RecordedIdAnswer();
    httplib::Server server;
    // Each connection holds a thread of the pool while its handler waits, so a pool smaller than
    // the number of clients could never have them all inside at once. The server takes ownership
    // of the pool returned here and deletes it.
    server.new_task_queue = [clients] {
        return new httplib::ThreadPool(static_cast<std::size_t>(clients) + 2);
    };
    std::mutex serving;
    std::condition_variable arrived;
    int underWay = 0, mostAtOnce = 0;
    server.Post(".*", [&](const httplib::Request &, httplib::Response &response) {
        std::unique_lock lock(serving);
        // mostAtOnce keeps its highest value, so once all the clients have met, the condition
        // below stays true and later requests pass without waiting.
        mostAtOnce = std::max(mostAtOnce, ++underWay);
        arrived.notify_all();
        // The wait releases the lock so that others can enter. Its limit turns a missing client
        // into a failed count at the end instead of a test that hangs.
        arrived.wait_for(lock, 20s, [&] { return mostAtOnce >= clients; });
        --underWay;
        response.set_content(answer, "text/xml; charset=utf-8");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread listening([&] { server.listen_after_bind(); });

    LoadSettings settings = IdSettings("http://127.0.0.1:" + std::to_string(port) + "/mw");
    settings.clients = clients;
    settings.bounds.requests = 4 * static_cast<std::uint64_t>(clients);
    const LoadResult result = RunLoad(settings);
    server.stop();
    listening.join();

    // Equality also checks the other side: a client must not have two requests under way at a
    // time.
    EXPECT_EQ(mostAtOnce, clients);
    EXPECT_EQ(result.requests, 4u * static_cast<unsigned>(clients));
    EXPECT_EQ(result.successes, result.requests);
    EXPECT_EQ(result.latency.Count(), result.requests);
}

TEST_F(LoadRuns, FreshIdsMakeEveryPaymentNewOnBothRoads)
{
    // Both roads use this one sandbox, so payments made by the direct road are still known to it
    // when the merchant road runs.
    const auto sandbox = test::StartSandbox(test::SandboxTestOptions());
    for (const Road road : {Road::Direct, Road::Indirect}) {
        LoadSettings settings;
        settings.kind = tkTwoPartyPayment;
        settings.road = road;
        settings.inputs = DefaultInputRows(tkTwoPartyPayment);
        // The default row holds an expired card, which would have every payment declined whatever
        // its id.
        SetRow(settings.inputs, "kartyaLejarat", "1230");
        settings.url = road == Road::Direct ? sandbox->MWAccessUrl() : sandbox->KosarixUrl();
        settings.clients = 3;
        settings.bounds.requests = 30;
        settings.logPath = (FFolder / "load.log").string();
        settings.freshId = true;
        const LoadResult fresh = RunLoad(settings);
        EXPECT_EQ(fresh.successes, 30u);

        // The same id again: the bank has it already.
        settings.freshId = false;
        SetRow(settings.inputs, "tranz.azon", "LOAD-1");
        settings.bounds.requests = 5;
        const LoadResult again = RunLoad(settings);
        // Four of five, because the first payment with LOAD-1 may still be new to the bank and
        // succeed.
        EXPECT_GE(again.Errors(ErrorClass::MessageCodes), 4u);
    }
    // The direct road logged what it was asked to: 30 payments and the 5
    // repeats, and 33 ids (each client fetched one for a request that never
    // came); the merchant road logs nothing.
    const std::string log = test::ReadFile(FFolder / "load.log");
    // Counts how often a heading occurs in the log. The 35 payments below come from two runs with
    // the same log path, so the second run must append to what the first one wrote.
    const auto entries = [&log](const std::string &heading) {
        std::size_t count = 0;
        for (auto at = log.find(heading); at != std::string::npos; at = log.find(heading, at + 1))
            ++count;
        return count;
    };
    EXPECT_EQ(entries("KOSARIXTRANZAZONGENERALAS inditva"), 33u);
    EXPECT_EQ(entries("KOSARIXFIZETESKETSZEREPLOS inditva"), 35u);
}

// zkt itself against a sandbox in this process.
class LoadCommand : public LoadRuns {
  protected:
    void SetUp() override
    {
        // The base class prepares the folder and the environment, both needed before the INI file
        // is written and a program is started.
        LoadRuns::SetUp();
        FSandbox = test::StartSandbox(test::SandboxTestOptions());
        FIni = WriteFile("ZAMKosarixTool.ini", FSandbox->IniText());
    }
    std::vector<std::string> Command(std::vector<std::string> arguments) const
    {
        // The sandbox's INI unless the test names another.
        if (std::find(arguments.begin(), arguments.end(), "--ini") == arguments.end())
            arguments.insert(arguments.end(), {"--ini", FIni});
        // The program and its subcommand go in front last, so a test passes only what follows
        // "load" on the command line.
        arguments.insert(arguments.begin(), {ZKT_EXECUTABLE, "load"});
        return arguments;
    }

    // The sandbox runs in the test's own process and must outlive the programs started against it;
    // they find it through the addresses in FIni.
    std::unique_ptr<sandbox::SandboxServer> FSandbox;
    std::string FIni;
};

TEST_F(LoadCommand, AThousandRequestsReportAsJson)
{
    const auto run = test::RunProgram(Command({"id-gen", "--requests", "1000", "--json"}), FFolder);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    const auto report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report["kind"], "id-gen");
    EXPECT_EQ(report["road"], "direct");
    // No --clients is given, so this is the command's default.
    EXPECT_EQ(report["clients"], 4);
    EXPECT_EQ(report["requests"], 1000);
    EXPECT_EQ(report["successes"], 1000);
    for (const char *errorClass :
         {"connection", "http_status", "soap_fault", "message_codes", "other"})
        EXPECT_EQ(report["errors"][errorClass], 0) << errorClass;
    EXPECT_GT(report["throughput_per_s"].get<double>(), 0);
    // Each figure must be at least as large as the one before it, in the order p50 to max. After
    // the loop previous holds the maximum.
    double previous = 0;
    for (const char *percentile : {"p50", "p90", "p99", "p999", "max"}) {
        const double value = report["latency_ms"][percentile].get<double>();
        EXPECT_GE(value, previous) << percentile;
        previous = value;
    }
    EXPECT_GT(previous, 0);
    // No --log: a thousand starts leave no log behind.
    EXPECT_FALSE(std::filesystem::exists(FFolder / "ZAMKosarixTool.log"));
}

// A usage error ends with exit code 2, which keeps it apart from 1, the code of a run that took
// place but failed or missed a threshold.
TEST_F(LoadCommand, MistakesAreUsageErrors)
{
    struct Case {
        std::vector<std::string> arguments;
        const char *message;
    };
    // The "--ini" case names its own file, so Command doesn't add the sandbox's. The others get a
    // working INI, which leaves the mistake under test as the reason for the refusal.
    const Case cases[] = {
        {{"id-gen"}, "give --requests M, --duration SECONDS or --stages"},
        {{"id-gen", "--requests", "5", "--fresh-id"}, "--fresh-id is for the payments"},
        {{"id-gen", "--requests", "0"}, "--requests"},
        {{"id-gen", "--duration", "1", "--clients", "0"}, "--clients"},
        {{"payment", "--requests", "5"}, "Unknown transaction kind \"payment\""},
        {{"id-gen", "--requests", "5", "--road", "indirect", "--certificate", "X"},
         "--certificate applies to the direct road only"},
        {{"id-gen", "--requests", "5", "--road", "indirect", "--log"},
         "--log applies to the direct road only"},
        {{"id-gen", "--requests", "5", "--threshold", "p95<10ms"}, "--threshold \"p95<10ms\""},
        {{"id-gen", "--stages", "10s:50,30x:20"}, "--stages \"10s:50,30x:20\""},
        {{"id-gen", "--stages", "1s:5", "--rate", "5"}, "--rate"},
        {{"id-gen", "--requests", "5", "--ini", "/nonexistent/zkt.ini"},
         "No INI file at \"/nonexistent/zkt.ini\"; zkt load takes the servers' addresses from an "
         "INI file: give it with --ini FILE."},
    };
    for (const auto &c : cases) {
        const auto run = test::RunProgram(Command(c.arguments), FFolder);
        EXPECT_EQ(run.exitCode, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

TEST_F(LoadCommand, ThresholdsJudgeTheRun)
{
    struct Case {
        std::vector<std::string> thresholds;
        int exitCode;
        std::vector<bool> met;
    };
    // The limits are far from any real run, so the verdicts don't depend on the machine's speed: a
    // minute is ample, and 0.001 ms is one microsecond. A single missed threshold is enough for
    // exit code 1, while the others are still reported as met.
    const Case cases[] = {
        {{"p99<60000ms", "errors < 1%", "throughput>0"}, 0, {true, true, true}},
        {{"p50<60000", "max<0.001ms"}, 1, {true, false}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> arguments = {"id-gen", "--requests", "20"};
        for (const auto &threshold : c.thresholds)
            arguments.insert(arguments.end(), {"--threshold", threshold});
        const auto text = test::RunProgram(Command(arguments), FFolder);
        EXPECT_EQ(text.exitCode, c.exitCode) << text.err << text.out;
        for (std::size_t i = 0; i < c.thresholds.size(); ++i)
            EXPECT_NE(text.out.find("threshold " + c.thresholds[i] + ": " +
                                    (c.met[i] ? "met (" : "NOT met (")),
                      std::string::npos)
                << text.out;

        arguments.push_back("--json");
        // This is a second run with its own latencies, not the first one printed differently, so
        // only verdicts and exit codes are compared, not figures.
        const auto json = test::RunProgram(Command(arguments), FFolder);
        EXPECT_EQ(json.exitCode, c.exitCode) << json.err;
        const auto report = nlohmann::json::parse(json.out);
        ASSERT_EQ(report["thresholds"].size(), c.thresholds.size());
        for (std::size_t i = 0; i < c.thresholds.size(); ++i) {
            EXPECT_EQ(report["thresholds"][i]["expr"], c.thresholds[i]);
            EXPECT_TRUE(report["thresholds"][i]["value"].is_number());
            EXPECT_EQ(report["thresholds"][i]["met"], c.met[i]);
        }
    }
}

TEST_F(LoadCommand, NothingAnsweredShowsNoLatencyAndTheConnectionError)
{
    // A port that was free a moment ago: nothing listens there.
    int port = 0;
    {
        // The server lives only in this block. Its end frees the port, and the number is kept for
        // the INI file.
        test::LoopbackServer gone;
        const std::string url = gone.Url();
        // The text after the last colon may go on with a path; std::stoi reads the digits and
        // stops there.
        port = std::stoi(url.substr(url.rfind(':') + 1));
    }
    const std::string ini =
        WriteFile("down.ini", sandbox::SandboxIniText("http://127.0.0.1:" + std::to_string(port)));
    const std::vector<std::string> arguments = {ZKT_EXECUTABLE, "load",  "id-gen", "--requests",
                                                "10",           "--ini", ini};
    const auto text = test::RunProgram(arguments, FFolder);
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.out.find("latency (ms)  p50 – p90 – p99 – p99.9 – max –"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("no request was answered; the first connection error: "),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  connection: "), std::string::npos) << text.out;

    auto json = arguments;
    // A threshold on a latency that doesn't exist must be reported as null and not met, as in the
    // judging test above.
    json.insert(json.end(), {"--json", "--threshold", "p99<200ms"});
    const auto run = test::RunProgram(json, FFolder);
    EXPECT_EQ(run.exitCode, 1);
    const auto report = nlohmann::json::parse(run.out);
    // Null and not 0, which a reader of the report would take for a very fast answer.
    for (const char *percentile : {"p50", "p90", "p99", "p999", "max"})
        EXPECT_TRUE(report["latency_ms"][percentile].is_null()) << percentile;
    EXPECT_FALSE(report["first_connection_error"].get<std::string>().empty());
    ASSERT_EQ(report["error_reasons"].size(), 1u);
    // All ten failures share one reason, so they make one entry whose value is the count.
    EXPECT_EQ(report["error_reasons"].begin().value(), 10);
    EXPECT_TRUE(report["thresholds"][0]["value"].is_null());
    EXPECT_EQ(report["thresholds"][0]["met"], false);
}

TEST_F(LoadCommand, ErrorReasonsNameTheMessageCodes)
{
    // The default rows of a payment have no transaction id and a card long
    // expired: the bank answers with both codes.
    const auto run = test::RunProgram(Command({"two-party", "--requests", "3", "--json"}), FFolder);
    // The run itself completed, but all three payments were declined, and that alone makes the
    // exit code 1.
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const auto report = nlohmann::json::parse(run.out);
    // The codes of one answer form one reason, joined by a comma. They are not counted apart, so
    // the entries add up to the number of failed requests.
    ASSERT_EQ(report["error_reasons"].size(), 1u) << report.dump();
    const std::string key = report["error_reasons"].begin().key();
    EXPECT_EQ(key, "message codes: HIANYZOAZONOSITO,LEJARTKARTYA");
    EXPECT_EQ(report["error_reasons"].begin().value(), 3);
}

// The two stages also mix the units: seconds and milliseconds are both read. The area is 1 s × 20
// / 2 twice.
TEST_F(LoadCommand, StagesRunTheirArrivals)
{
    // 0 to 20 a second and back over two seconds: 20 requests.
    const auto run =
        test::RunProgram(Command({"id-gen", "--stages", "1s:20,1000ms:0", "--json"}), FFolder);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const auto report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report["requests"], 20);
    // Stages set a rate, so the report has to say whether it was held. Only the key is checked,
    // since a busy machine may miss the rate.
    EXPECT_TRUE(report.contains("rate_held"));
}

TEST_F(LoadCommand, RunsOfSeveralMachinesMergeFromTheirHistograms)
{
    for (const char *name : {"a.hlog", "b.hlog"}) {
        const auto run = test::RunProgram(
            Command({"id-gen", "--requests", "40", "--histogram", (FFolder / name).string()}),
            FFolder);
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    // Merging reads files and sends nothing, so the command is built without an INI file.
    const std::vector<std::string> merge = {ZKT_EXECUTABLE,
                                            "load",
                                            "merge",
                                            (FFolder / "a.hlog").string(),
                                            (FFolder / "b.hlog").string(),
                                            "--threshold",
                                            "errors<1%"};
    const auto text = test::RunProgram(merge, FFolder);
    EXPECT_EQ(text.exitCode, 0) << text.err;
    // rfind with position 0 can match at the beginning only, so this checks how the output starts.
    // The runs used the default of 4 clients each, hence 8 clients and 2 × 40 requests.
    EXPECT_EQ(text.out.rfind("2 runs merged\nid-gen by the direct road, 8 clients: 80 requests", 0),
              0u)
        << text.out;
    EXPECT_NE(text.out.find("threshold errors<1%: met (0.0 %)"), std::string::npos);

    auto json = merge;
    // This adds a second threshold to the one already in the list. It can't be met, and its
    // verdict stands at index 1 because the order of the command line is kept.
    json.insert(json.end(), {"--json", "--threshold", "max<0.001"});
    const auto run = test::RunProgram(json, FFolder);
    EXPECT_EQ(run.exitCode, 1);
    const auto report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report["runs"], 2);
    EXPECT_EQ(report["requests"], 80);
    EXPECT_EQ(report["thresholds"][1]["met"], false);

    const auto missing = test::RunProgram(
        {ZKT_EXECUTABLE, "load", "merge", (FFolder / "none.hlog").string()}, FFolder);
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("Cannot read the histogram log"), std::string::npos);
}

TEST_F(LoadCommand, CtrlCStopsTheRunAndStillReports)
{
    // Against a server that never answers, Ctrl-C must abort the requests
    // under way: without that the run would wait for them.
    test::SilentServer silent;
    const std::string silentIni = WriteFile(
        "silent.ini", sandbox::SandboxIniText(silent.Url().substr(0, silent.Url().find('/', 7))));
    // A sandbox whose log tells when the run's first request was answered: on
    // a loaded machine the program may take longer than any fixed wait to start.
    const auto logPath = FFolder / "sandbox.log";
    // Declared before the sandbox that writes to it through a plain pointer, so it is destroyed
    // after it.
    std::ofstream log(logPath);
    sandbox::SandboxOptions options = test::SandboxTestOptions();
    options.log = &log;
    const auto logged = test::StartSandbox(std::move(options));
    const std::string loggedIni = WriteFile("logged.ini", logged->IniText());
    struct Case {
        const char *name;
        std::string ini;
        bool answered; // some requests counted before Ctrl-C
    };
    const Case cases[] = {
        {"the sandbox", loggedIni, true},
        {"a server that never answers", silentIni, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {ZKT_EXECUTABLE, "load", "id-gen", "--duration", "120",
                                              "--clients",    "2",    "--ini",  c.ini};
        // The pointers lead into the strings of arguments, which must not be changed or resized
        // until the program is started. posix_spawn needs the list to end with a null pointer.
        std::vector<char *> argv;
        for (auto &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const auto out = (FFolder / "stdout").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 1 is the program's standard output. The file is truncated at each start, so
        // the second case doesn't read the first one's report.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = 0;
        // posix_spawn returns the error number itself, and 0 for success.
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);

        // The server that never answers gives no sign to wait for, so this pause alone gives the
        // program time to start and send.
        std::this_thread::sleep_for(1500ms);
        // Waits up to 30 s more, 300 × 100 ms, until the sandbox's log shows an answer with status
        // 200. The silent server's case skips the loop.
        for (int i = 0;
             c.answered && i < 300 && test::ReadFile(logPath).find(" 200") == std::string::npos;
             ++i)
            std::this_thread::sleep_for(100ms);
        kill(pid, SIGINT);
        int status = 0;
        for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(50ms);
        if (!WIFEXITED(status)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "zkt load did not end after Ctrl-C";
            continue;
        }
        // 130 is the shell convention for a program ended by Ctrl-C: 128 plus 2, the number of
        // SIGINT. The program has to exit with it by itself, after it has written its report.
        EXPECT_EQ(WEXITSTATUS(status), 130);
        const std::string report = test::ReadFile(out);
        EXPECT_NE(report.find("stopped early"), std::string::npos) << report;
        // The colon and the space belong to the search: without them "10 requests" would also
        // match "0 requests".
        EXPECT_EQ(report.find(": 0 requests") == std::string::npos, c.answered) << report;
    }
}

} // namespace
} // namespace zkt::load
