#include "app/ScreenshotTour.h"

#include "ui/ufmMain.h"

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeView>

#include <cstdio>

namespace zkt::app {

namespace {

// The first row of the history list whose outcome column reads text.
int RowWithOutcome(const QAbstractItemModel *list, const QString &text)
{
    for (int row = 0; row < list->rowCount(); ++row)
        if (list->index(row, 3).data().toString() == text)
            return row;
    return -1;
}

} // namespace

int TakeHistoryScreenshots(ui::TfmMain *window, const QString &folder)
{
    auto *profiles = window->findChild<QComboBox *>("cmbProfile");
    if (profiles->count() < 2) {
        std::printf("FAILED: no profile to choose\n");
        return 1;
    }
    int failures = 0;
    window->findChild<QRadioButton *>("rdbCallMWAccess")->click();
    window->findChild<QTabWidget *>("pgcKosarixTranzakciok")
        ->setCurrentWidget(window->findChild<QWidget *>("tabTrIdGen"));

    // The chooser open, then its second profile chosen: a server that is not there.
    profiles->showPopup();
    failures += TakeScreenshot(folder, "23-profile-chooser") ? 0 : 1;
    profiles->hidePopup();
    profiles->setCurrentIndex(1);
    emit profiles->activated(1);
    failures += TakeScreenshot(folder, "24-profile-chosen") ? 0 : 1;
    window->findChild<QPushButton *>("btnSend")->click(); // fails: its box goes to stderr
    profiles->setCurrentIndex(0);
    emit profiles->activated(0);

    // The panel beside the window, the failed send selected, then a successful one.
    window->findChild<QPushButton *>("btnHistory")->click();
    auto *list = window->findChild<QTreeView *>("lstHistory");
    for (const auto &[outcome, name] : {std::pair{"sikertelen", "25-history-failed"},
                                        std::pair{"sikeres", "26-history-success"}}) {
        const int row = RowWithOutcome(list->model(), outcome);
        if (row < 0) {
            std::printf("FAILED: no %s entry in the history\n", outcome);
            ++failures;
            continue;
        }
        list->setCurrentIndex(list->model()->index(row, 0));
        failures += TakeScreenshot(folder, name) ? 0 : 1;
    }
    window->findChild<QPushButton *>("btnHistory")->click();
    return failures;
}

} // namespace zkt::app
