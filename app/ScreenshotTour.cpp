#include "app/ScreenshotTour.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRadioButton>
#include <QTabWidget>
#include <QThread>

#include <cstdio>

namespace zkt::app {

namespace {

// Lets the window paint and the X server take it in before the picture.
void Settle()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
}

} // namespace

int TakeScreenshots(QWidget *window, const QString &folder)
{
    QDir().mkpath(folder);
    auto *tabs = window->findChild<QTabWidget *>("pgcKosarixTranzakciok");
    const struct {
        const char *button;
        const char *mode;
    } modes[] = {{"rdbCallKosarixService", "indirect"}, {"rdbCallMWAccess", "direct"}};
    int failures = 0;
    for (const auto &mode : modes) {
        window->findChild<QRadioButton *>(mode.button)->click();
        for (int index = 0; index < tabs->count(); ++index) {
            tabs->setCurrentIndex(index);
            Settle();
            const QString path = QDir(folder).filePath(QString("%1-%2-%3.png")
                                                           .arg(index + 1)
                                                           .arg(tabs->widget(index)->objectName())
                                                           .arg(mode.mode));
            const int exitCode = QProcess::execute("import", {"-window", "root", path});
            std::printf("%s %s\n", exitCode == 0 ? "saved" : "FAILED", qPrintable(path));
            failures += exitCode == 0 ? 0 : 1;
        }
    }
    return failures;
}

} // namespace zkt::app
