#include "app/ScreenshotTour.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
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
    auto take = [&](const QString &name) {
        Settle();
        const QString path = QDir(folder).filePath(name + ".png");
        const int exitCode = QProcess::execute("import", {"-window", "root", path});
        std::printf("%s %s\n", exitCode == 0 ? "saved" : "FAILED", qPrintable(path));
        failures += exitCode == 0 ? 0 : 1;
    };
    for (const auto &mode : modes) {
        window->findChild<QRadioButton *>(mode.button)->click();
        for (int index = 0; index < tabs->count(); ++index) {
            tabs->setCurrentIndex(index);
            take(QString("%1-%2-%3")
                     .arg(index + 1)
                     .arg(tabs->widget(index)->objectName())
                     .arg(mode.mode));
        }
    }
    // The signed start document of the three-party tab, when a certificate signs it.
    tabs->setCurrentWidget(window->findChild<QWidget *>("tabWf3"));
    auto *sign = window->findChild<QPushButton *>("btnGenerateSignature");
    if (sign->isEnabled()) {
        sign->click();
        take("7-tabWf3-direct-signed");
    }
    return failures;
}

} // namespace zkt::app
