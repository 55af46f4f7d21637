// An empty Qt Widgets window: the yardstick of the window's start-up in
// bench/compare.sh. With --quit-after-show it quits after its first paint, as
// ZAMKosarixTool does.
#include "app/FirstPaintReporter.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    zkt::app::FirstPaintReporter reporter;
    if (QApplication::arguments().contains("--quit-after-show"))
        window.installEventFilter(&reporter);
    window.show();
    return application.exec();
}
