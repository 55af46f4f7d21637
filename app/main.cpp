#include "app/ScreenshotTour.h"
#include "core/uConfig.h"
#include "core/uTransformator.h"
#include "ui/Captions.h"
#include "ui/ufmMain.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

// Tells the moment of the window's first paint on the monotonic clock, which a
// benchmark that started the process can compare with its own start time.
class FirstPaintReporter : public QObject {
  public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !FReported) {
            FReported = true;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("shown-at-ns %lld\n",
                        static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    bool FReported = false;
};

} // namespace

int main(int argc, char *argv[])
{
    // The program-wide tables exist before the window does.
    zkt::BuildNameMaps();

    QApplication application(argc, argv);
    QApplication::setApplicationName(zkt::ui::ApplicationTitle);

    // Switches of the tools around the window; the design's own parameters
    // (-demoMode, -demoDir=, -demoName=) are read by the engine.
    bool quitAfterShow = false;
    QString screenshotFolder;
    bool sendTour = false;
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
    if (!screenshotFolder.isEmpty()) {
        hooks.ShowMessage = [](const QString &text, const QString &caption) {
            std::fprintf(stderr, "[%s] %s\n", qPrintable(caption), qPrintable(text));
        };
        hooks.StartProgram = [](const QString &program, const QStringList &arguments) {
            std::fprintf(stderr, "not started: %s %s\n", qPrintable(program),
                         qPrintable(arguments.join(' ')));
            return true;
        };
    }
    zkt::ui::TfmMain window(
        {zkt::IniPathFor(zkt::ExecutablePath()), zkt::ProcessArguments(), std::move(hooks)});
    FirstPaintReporter reporter;
    if (quitAfterShow)
        window.installEventFilter(&reporter);
    window.show();

    if (!screenshotFolder.isEmpty()) {
        int failures = 0;
        QTimer::singleShot(0, &window, [&] {
            failures = zkt::app::TakeScreenshots(&window, screenshotFolder);
            if (sendTour) {
                failures += zkt::app::TakeSendScreenshots(&window, screenshotFolder);
                failures += zkt::app::TakePickerScreenshots(&window, screenshotFolder);
                failures += zkt::app::TakePaneScreenshots(&window, screenshotFolder);
            }
            QApplication::quit();
        });
        const int status = application.exec();
        return failures == 0 ? status : 1;
    }
    return application.exec();
}
