// The history panel opened on a history of 10,000 entries (the default keep
// limit), on Qt's offscreen platform: from the click on "Előzmények" to the
// list filled and painted. Each entry holds a two-party exchange of some
// 2 kB each way, as a window's history would.
#include "history/HistoryStore.h"
#include "ui/AnswerMemory.h"
#include "ui/ufmMain.h"

#include <QApplication>
#include <QDockWidget>
#include <QPushButton>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Used both for filling the store and for checking the list, so the two cannot drift apart.
constexpr int Entries = 10000;

const fs::path &Folder()
{
    // Made once, on the first call. The process id in the name keeps runs side by side from
    // sharing a folder, and main removes it at the end.
    static const fs::path folder = [] {
        const auto path =
            fs::temp_directory_path() / ("zkt-history-bench-" + std::to_string(getpid()));
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

std::string FullHistory()
{
    const std::string path = (Folder() / "history.sqlite").string();
    // The benchmark function is entered again for each repetition and trial run, so the file
    // filled the first time is reused.
    if (fs::exists(path))
        return path;
    zkt::history::HistoryStore store(path);
    zkt::history::HistoryEntry entry;
    entry.source = zkt::history::SourceWindow;
    entry.road = "direct";
    entry.url = "http://127.0.0.1:8480/mwaccesspublic/services/MWAccess";
    entry.httpStatus = 200;
    entry.inputs = zkt::DefaultInputRows(zkt::tkTwoPartyPayment);
    entry.request = std::string(2000, 'q');
    entry.response = std::string(2000, 'r');
    const char *kinds[] = {"id-gen", "two-party", "query", "closing"};
    for (int i = 0; i < Entries; ++i) {
        entry.time = std::chrono::system_clock::now();
        entry.kind = kinds[i % 4];
        // Every tenth entry fails, 0, 10, 20 and so on, which makes 1,000 of the 10,000; the code
        // below follows the same test.
        entry.outcome = i % 10 == 0 ? zkt::history::OutcomeFailure : zkt::history::OutcomeSuccess;
        entry.codes = {i % 10 == 0 ? "HIBA" : "SIKER"};
        // Gives each entry a different identifier. The LL suffix marks a number too large for 32
        // bits.
        entry.tranzAzon = std::to_string(202612180000000000LL + i);
        entry.durationMs = i % 300;
        store.Add(entry);
    }
    return path;
}

void BM_OpenHistoryPanel(benchmark::State &state)
{
    const std::string history = FullHistory();
    const fs::path ini = Folder() / "ZAMKosarixTool.ini";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // window reads it.
    std::ofstream(ini) << "[ZAMServer]\n";
    zkt::ui::WindowHooks hooks;
    // A modal box would wait for a click that never comes, so a message ends the measurement as an
    // error.
    hooks.ShowMessage = [&state](const QString &text, const QString &) {
        state.SkipWithError(text.toStdString().c_str());
    };
    zkt::ui::MainWindowSetup setup{
        {ini.string()}, {}, std::move(hooks), (Folder() / "bench.log").string()};
    setup.HistoryPath = history;
    zkt::ui::TfmMain window(std::move(setup));
    window.show();
    // Handles the window's own first show here, outside the timed loop.
    QApplication::processEvents();
    auto *button = window.findChild<QPushButton *>("btnHistory");
    auto *dock = window.findChild<QDockWidget *>("dckHistory");
    auto *list = window.findChild<QTreeView *>("lstHistory");
    for (auto _ : state) {
        // This click opens the panel and is timed with the painting; the second one closes it
        // while the clock is paused, so every round starts from a closed panel.
        button->click();
        dock->repaint();
        QApplication::processEvents();
        state.PauseTiming();
        if (list->model()->rowCount() != Entries)
            state.SkipWithError("the panel does not list every entry");
        button->click();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenHistoryPanel)
    ->Repetitions(10)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char *argv[])
{
    zkt::ui::MergeFreedBlocksAsTheyGo();
    // Both variables are set before the QApplication, which picks its platform when constructed.
    // The 0 lets a platform set by the caller win, while the 1 replaces any certificate path.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("ZKT_CERT_DB", (Folder() / "no-certificates").c_str(), 1);
    QApplication application(argc, argv);
    // Qt has already taken its own switches out of argv, so what is left must be known to the
    // benchmark library.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(Folder());
    return 0;
}
