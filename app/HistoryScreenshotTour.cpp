#include "app/ScreenshotTour.h"

#include "ui/ufmMain.h"

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <cstdio>

namespace zkt::app {

namespace {

// The first row of the history list whose outcome column reads text.
int RowWithOutcome(const QTreeWidget *list, const QString &text)
{
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        if (list->topLevelItem(row)->text(3) == text)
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
    failures += TakeScreenshot(folder, "19-profile-chooser") ? 0 : 1;
    profiles->hidePopup();
    profiles->setCurrentIndex(1);
    emit profiles->activated(1);
    failures += TakeScreenshot(folder, "20-profile-chosen") ? 0 : 1;
    window->findChild<QPushButton *>("btnSend")->click(); // fails: its box goes to stderr
    profiles->setCurrentIndex(0);
    emit profiles->activated(0);

    // The panel beside the window, the failed send selected, then a successful one.
    window->findChild<QPushButton *>("btnHistory")->click();
    auto *list = window->findChild<QTreeWidget *>("lstHistory");
    for (const auto &[outcome, name] : {std::pair{"sikertelen", "21-history-failed"},
                                        std::pair{"sikeres", "22-history-success"}}) {
        const int row = RowWithOutcome(list, outcome);
        if (row < 0) {
            std::printf("FAILED: no %s entry in the history\n", outcome);
            ++failures;
            continue;
        }
        list->setCurrentItem(list->topLevelItem(row));
        failures += TakeScreenshot(folder, name) ? 0 : 1;
    }
    window->findChild<QPushButton *>("btnHistory")->click();
    return failures;
}

} // namespace zkt::app
