/*
 * Starts the window program, or answers --help and --version without it. After the name tables and
 * the QApplication exist, the switches are read, a setup with paths, arguments and hooks is moved
 * into the window, and the event loop runs. With a screenshot folder given, a zero timer runs the
 * picture tours inside that loop and then quits, and the exit code tells whether every picture was
 * saved. The order of the start-up steps matters, and so does that of the tours, which share the
 * one window.
 */
#include "app/FirstPaintReporter.h"
#include "app/ScreenshotTour.h"
#include "core/Profiles.h"
#include "core/Version.h"
#include "core/uConfig.h"
#include "core/uTransformator.h"
#include "ui/AnswerMemory.h"
#include "ui/Captions.h"
#include "ui/ufmMain.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

constexpr const char *HelpText =
    "Usage: ZAMKosarixTool [-demoMode] [-demoDir=FOLDER | -demoName=NAME]\n"
    "The window of ZAM Kosarix Tool: fills in, signs and sends the transactions of a bank's\n"
    "card-payment service, directly to its middleware or through the merchant server, and\n"
    "shows the answers and the XML that travelled both ways.\n"
    "\n"
    "Options:\n"
    "  -demoMode         answer the direct road from the canned answers, without the network\n"
    "                    (also /demoMode, any case)\n"
    "  -demoDir=FOLDER   the canned answers are in FOLDER\n"
    "  -demoName=NAME    the canned answers are in demoXml/NAME beside the executable\n"
    "  --help            print this help and exit\n"
    "  --version         print the version and the commit it was built from, and exit\n"
    "\n"
    "The server addresses come from ZAMKosarixTool.ini, the first one found beside the\n"
    "executable, in $XDG_CONFIG_HOME/zam-kosarix-tool (~/.config/zam-kosarix-tool when\n"
    "unset) or in /etc/zam-kosarix-tool.\n";

// --help and --version answer on the terminal, before there is any display.
bool AnswersOnTerminal(int argc, char *argv[])
{
    // Starts at 1 to pass over the program's name. The first of the two options found decides, so
    // "--version --help" prints the version. Other arguments are passed over here.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(HelpText, stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts(zkt::VersionLine("ZAMKosarixTool").c_str());
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    zkt::ui::MergeFreedBlocksAsTheyGo();
    // Has to come before the QApplication, whose constructor ends the process when it cannot
    // connect to a display.
    if (AnswersOnTerminal(argc, argv))
        return 0;

    // The program-wide tables exist before the window does.
    zkt::BuildNameMaps();

    QApplication application(argc, argv);
    QApplication::setApplicationName(zkt::ui::ApplicationTitle);
    // Ties the window to its desktop entry, so the desktop shows its icon.
    QGuiApplication::setDesktopFileName("zam-kosarix-tool");

    // Switches of the tools around the window; the design's own parameters
    // (-demoMode, -demoDir=, -demoName=) are read by the engine.
    bool quitAfterShow = false;
    QString screenshotFolder;
    bool sendTour = false;
    // Arguments not matched here are ignored without a message. An empty value after
    // --screenshot-dir= counts as no tour, and --screenshot-sends has an effect only together with
    // a folder.
    for (const QString &argument : QApplication::arguments().mid(1)) {
        if (argument == "--quit-after-show")
            quitAfterShow = true;
        else if (argument.startsWith("--screenshot-dir="))
            screenshotFolder = argument.mid(QString("--screenshot-dir=").size());
        else if (argument == "--screenshot-sends")
            sendTour = true;
    }

    // A picture tour must not stop at a modal box or start a browser: both are printed.
    zkt::ui::WindowHooks hooks;
    // Both hooks write to stderr, which keeps their text apart from the "saved" and "FAILED" lines
    // that the tours print on stdout.
    if (!screenshotFolder.isEmpty()) {
        hooks.ShowMessage = [](const QString &text, const QString &caption) {
            std::fprintf(stderr, "[%s] %s\n", qPrintable(caption), qPrintable(text));
        };
        hooks.StartProgram = [](const QString &program, const QStringList &arguments,
                                zkt::ui::ProgramEnded) {
            std::fprintf(stderr, "not started: %s %s\n", qPrintable(program),
                         qPrintable(arguments.join(' ')));
        };
    }
    zkt::ui::MainWindowSetup setup{zkt::IniSearchPaths(zkt::IniPathFor(zkt::ExecutablePath())),
                                   zkt::ProcessArguments(), std::move(hooks)};
    setup.HistoryPath = zkt::history::DefaultHistoryPath();
    setup.ProfilesFolder = zkt::ProfilesFolder();
    // Beside the profiles: $XDG_CONFIG_HOME/zam-kosarix-tool/window.ini.
    if (!setup.ProfilesFolder.empty())
        setup.SettingsPath =
            (std::filesystem::path(setup.ProfilesFolder).parent_path() / "window.ini").string();
    zkt::ui::TfmMain window(std::move(setup));
    zkt::app::FirstPaintReporter reporter;
    // Installed before show(), so that the first paint cannot slip past the filter.
    if (quitAfterShow)
        window.installEventFilter(&reporter);
    window.show();

    if (!screenshotFolder.isEmpty()) {
        int failures = 0;
        // Waits for exec() to start, since quit() has no effect before the loop runs. failures is
        // captured by reference and outlives the lambda, because exec() returns within the same
        // block.
        QTimer::singleShot(0, &window, [&] {
            failures = zkt::app::TakeScreenshots(&window, screenshotFolder);
            if (sendTour) {
                // The sends come first because the tours after them picture the payments and the
                // query answer they leave. The size tour is last, as it changes the window's size
                // for good.
                failures += zkt::app::TakeSendScreenshots(&window, screenshotFolder);
                failures += zkt::app::TakePickerScreenshots(&window, screenshotFolder);
                failures += zkt::app::TakePaneScreenshots(&window, screenshotFolder);
                failures += zkt::app::TakeCallScreenshots(&window, screenshotFolder);
                failures += zkt::app::TakeHistoryScreenshots(&window, screenshotFolder);
            }
            failures += zkt::app::TakeSizeScreenshots(&window, screenshotFolder);
            QApplication::quit();
        });
        const int status = application.exec();
        // Any failed picture turns the exit code into 1; otherwise it is the loop's own status, 0
        // after quit().
        return failures == 0 ? status : 1;
    }
    return application.exec();
}
