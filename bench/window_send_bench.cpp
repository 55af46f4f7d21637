// The window's own code path on Qt's offscreen platform:
//  - a paging click through a direct-road query answer of 10,000 records
//    (from the demo answers, so that only the display is measured);
//  - a whole send of a transaction id generation by the direct road against
//    zkt-sandbox in this process, from the click on "Elküld" to the answer shown;
//  - a direct-road demo query of 10,000 records (UTF-8), from the click on
//    "Elküld" to the answer shown and painted: bench/compare.sh sets it beside
//    the same query in zkt.
//  - the 10,000-record answer on "Tranzakciós xml" shown formatted and coloured
//    (and, for comparison, as it came) by a click on "Formázott".
//  - a one-line answer of 5 MB in a raw SOAP pane, against a pane without
//    colouring: what the colouring adds to the worst case of a highlighter.
#include "bench/QueryAnswer.h"
#include "sandbox/SandboxServer.h"
#include "ui/AnswerMemory.h"
#include "ui/NameValueGrid.h"
#include "ui/ufmMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A folder of its own for the INI file, the demo answer, the log and the
// sandbox's database; removed at the end.
class Scratch {
  public:
    Scratch()
        : FFolder(fs::temp_directory_path() / ("zkt-window-bench-" + std::to_string(getpid())))
    {
        fs::create_directories(FFolder);
    }
    ~Scratch() { fs::remove_all(FFolder); }
    fs::path Write(const std::string &name, const std::string &content) const
    {
        std::ofstream(FFolder / name, std::ios::binary) << content;
        return FFolder / name;
    }
    const fs::path &Folder() const { return FFolder; }

  private:
    fs::path FFolder;
};

Scratch &Files()
{
    static Scratch scratch;
    return scratch;
}

// The window as the program makes it, but every box is an error of the run.
std::unique_ptr<zkt::ui::TfmMain>
OpenWindow(const std::string &ini, std::vector<std::string> arguments, benchmark::State &state)
{
    zkt::ui::WindowHooks hooks;
    hooks.ShowMessage = [&state](const QString &text, const QString &) {
        state.SkipWithError(text.toStdString().c_str());
    };
    hooks.SetWaitCursor = [](bool) {};
    hooks.SetClipboardText = [](const QString &) {};
    auto window = std::make_unique<zkt::ui::TfmMain>(zkt::ui::MainWindowSetup{
        {ini}, std::move(arguments), std::move(hooks), (Files().Folder() / "bench.log").string()});
    window->show();
    window->findChild<QRadioButton *>("rdbCallMWAccess")->click();
    return window;
}

void SelectTab(zkt::ui::TfmMain &window, const char *tab)
{
    window.findChild<QTabWidget *>("pgcKosarixTranzakciok")
        ->setCurrentWidget(window.findChild<QWidget *>(tab));
}

// The window after a send of the query tab in demo mode: its answer is the
// 10,000-record demo answer, so that only the display is measured.
std::unique_ptr<zkt::ui::TfmMain> WindowWithQueryAnswer(benchmark::State &state)
{
    const fs::path demo = Files().Folder() / "demo";
    fs::create_directories(demo);
    Files().Write("demo/KOSARIXTRANZAKCIOLEKERDEZES_output.xml", zkt::bench::QueryAnswer());
    const fs::path ini = Files().Write("paging.ini", "[ZAMServer]\n");
    auto window = OpenWindow(ini, {"-demoMode", "-demoDir=" + demo.string()}, state);
    SelectTab(*window, "tabTrLek");
    window->findChild<QPushButton *>("btnSend")->click();
    return window;
}

void BM_PagingClickThroughAQueryAnswer(benchmark::State &state)
{
    auto window = WindowWithQueryAnswer(state);
    auto *next = window->findChild<QPushButton *>("btnTranDataOutputNext");
    auto *previous = window->findChild<QPushButton *>("btnTranDataOutputPrev");
    auto *label = window->findChild<QLabel *>("lblTranDataOutputIndex");
    if (label->text() != QString("1 / %1").arg(zkt::bench::QueryAnswerRecords))
        state.SkipWithError("the query answer was not shown");

    // Forward to the end and back again, one click per iteration.
    bool forward = true;
    for (auto _ : state) {
        if (forward && !next->isEnabled())
            forward = false;
        else if (!forward && !previous->isEnabled())
            forward = true;
        (forward ? next : previous)->click();
    }
    state.counters["records"] = zkt::bench::QueryAnswerRecords;
    state.SetLabel(label->text().toStdString());
}
BENCHMARK(BM_PagingClickThroughAQueryAnswer)
    ->Repetitions(10)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMicrosecond);

void BM_SendQueryOfManyRecords(benchmark::State &state)
{
    const fs::path demo = Files().Folder() / "demo-utf8";
    fs::create_directories(demo);
    Files().Write("demo-utf8/KOSARIXTRANZAKCIOLEKERDEZES_output.xml",
                  zkt::bench::QueryAnswerUtf8());
    const fs::path ini = Files().Write("query.ini", "[ZAMServer]\n");
    auto window = OpenWindow(ini, {"-demoMode", "-demoDir=" + demo.string()}, state);
    SelectTab(*window, "tabTrLek");
    QApplication::processEvents();
    auto *send = window->findChild<QPushButton *>("btnSend");
    for (auto _ : state) {
        send->click();
        QApplication::processEvents();
        // Every send appends the whole answer to the log; a log that grows
        // through the run would measure the disk.
        state.PauseTiming();
        fs::remove(Files().Folder() / "bench.log");
        state.ResumeTiming();
    }
    const QString shown = window->findChild<QLabel *>("lblTranDataOutputIndex")->text();
    if (shown != QString("1 / %1").arg(zkt::bench::QueryAnswerRecords))
        state.SkipWithError("the query answer was not shown");
}
BENCHMARK(BM_SendQueryOfManyRecords)
    ->Repetitions(10)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

// One click on "Formázott" that turns it to formatted (or, as the second
// benchmark, back), the pane then painted with its shown lines coloured; the
// click the other way is not timed.
void ShowQueryAnswer(benchmark::State &state, bool formatted)
{
    auto window = WindowWithQueryAnswer(state);
    window->findChild<QTabWidget *>("pgcTrLek")
        ->setCurrentWidget(window->findChild<QWidget *>("shtTrLekWfXml"));
    auto *box = window->findChild<QCheckBox *>("chkTrLekWfXmlFormatted");
    auto *pane = window->findChild<QPlainTextEdit *>("edtTrLekWfXmlOutput");
    for (auto _ : state) {
        state.PauseTiming();
        if (box->isChecked() == formatted)
            box->click();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        box->click();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        pane->viewport()->repaint();
    }
    state.counters["lines"] = pane->document()->blockCount();
}

void BM_ShowQueryAnswerFormatted(benchmark::State &state)
{
    ShowQueryAnswer(state, true);
}
BENCHMARK(BM_ShowQueryAnswerFormatted)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

void BM_ShowQueryAnswerAsItCame(benchmark::State &state)
{
    ShowQueryAnswer(state, false);
}
BENCHMARK(BM_ShowQueryAnswerAsItCame)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

// Argument 1: the window's pane, with its colouring; 0: a bare pane.
void BM_ShowOneLineOfFiveMegabytes(benchmark::State &state)
{
    std::string answer = "<?xml version=\"1.0\"?><workflowanswer><resultset>";
    while (answer.size() < 5'000'000)
        answer += "<record><id a=\"1\">T-1</id><!-- c --></record>";
    answer += "</resultset></workflowanswer>";
    auto window = OpenWindow(Files().Write("one-line.ini", "[ZAMServer]\n"), {}, state);
    SelectTab(*window, "tabTrLek");
    window->findChild<QTabWidget *>("pgcTrLek")
        ->setCurrentWidget(window->findChild<QWidget *>("shtTrLekMWAccess"));
    auto *coloured = window->findChild<QPlainTextEdit *>("edtTrLekSoapXmlOutput");
    QPlainTextEdit bare;
    bare.setLineWrapMode(QPlainTextEdit::NoWrap);
    bare.setFont(coloured->font());
    bare.resize(coloured->size());
    bare.show();
    QPlainTextEdit *pane = state.range(0) ? coloured : &bare;
    zkt::ui::PaneTexts texts;
    for (auto _ : state) {
        state.PauseTiming();
        pane->clear();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        texts.Show(pane, answer, zkt::ui::RawXmlPaneText);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        pane->viewport()->repaint();
    }
}
BENCHMARK(BM_ShowOneLineOfFiveMegabytes)
    ->Arg(0)
    ->Arg(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

void BM_SendTransactionIdGeneration(benchmark::State &state)
{
    zkt::sandbox::SandboxOptions options;
    options.port = 0;
    options.database = (Files().Folder() / "sandbox.db").string();
    zkt::sandbox::SandboxServer sandbox(options);
    sandbox.Start();
    const fs::path ini = Files().Write("send.ini", sandbox.IniText());
    {
        auto window = OpenWindow(ini, {}, state);
        SelectTab(*window, "tabTrIdGen");
        auto *send = window->findChild<QPushButton *>("btnSend");
        for (auto _ : state)
            send->click();
        if (window->Tab(zkt::tkTransactionIdGeneration).Output->Value("tranz.azon").size() != 18)
            state.SkipWithError("no transaction id was shown");
    } // the window's connection closes before the sandbox stops
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendTransactionIdGeneration)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->MinTime(2.0)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char *argv[])
{
    // The window's process, as its main sets it up.
    zkt::ui::MergeFreedBlocksAsTheyGo();
    // Real widgets without a display; the user's certificates would sign, and
    // so change what is measured: an empty database lists none.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("ZKT_CERT_DB", (Files().Folder() / "no-certificates").c_str(), 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
