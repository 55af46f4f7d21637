#pragma once

#include <QString>

class QWidget;

namespace zkt::ui {
class TfmMain;
}

namespace zkt::app {

// Lets the window settle and saves a picture of the whole screen as
// folder/name.png with ImageMagick's import; false when it failed.
bool TakeScreenshot(const QString &folder, const QString &name);

// Shows every tab in both call modes, one after the other, and saves a picture
// of the whole screen for each with ImageMagick's import (run it on a virtual
// display). Returns the number of pictures that could not be taken.
int TakeScreenshots(QWidget *window, const QString &folder);

// Sends two payments and queries them, by the merchant server and then
// directly, and pictures the query answer and the raw SOAP panes. The INI file
// must point at a zkt-sandbox that pays three-party payments by itself.
// Returns the number of pictures that could not be taken.
int TakeSendScreenshots(zkt::ui::TfmMain *window, const QString &folder);

// Calls up the query period pickers and then the list of started transactions
// on the query tab, a picture of each. Run after TakeSendScreenshots, so that
// the list holds the payments it sent.
int TakePickerScreenshots(zkt::ui::TfmMain *window, const QString &folder);

// Ticks "Formázott" on the query tab's raw SOAP page and its "Tranzakciós xml"
// page, and opens the find bar over the answer with a word typed in, a picture
// of each. Run after TakeSendScreenshots, whose direct query the panes show.
int TakePaneScreenshots(zkt::ui::TfmMain *window, const QString &folder);

// The POS whose calls the sandbox of scripts/screenshots holds back for a minute.
inline constexpr const char *SlowPosId = "#lassu";

// A direct identifier generation for SlowPosId, pictured while the window
// waits (busy bar, seconds counting, "Mégse") and cancelled; then the same
// send answered, pictured with the time and size of its exchange.
int TakeCallScreenshots(zkt::ui::TfmMain *window, const QString &folder);

// A merchant-road two-party payment for SlowPosId, pictured while it waits at
// the minimum size and at 1280x800 ("Mégse" beside "Elküld"), then cancelled:
// the box saying that the bank may have registered it. Run by
// TakeCallScreenshots.
int TakePaymentCallScreenshots(zkt::ui::TfmMain *window, const QString &folder);

// The profile chooser open and a profile chosen whose server is not there;
// a send that fails there; then the history panel with that failed entry
// selected and with a successful one. The chooser's second entry must name
// such a profile, and the history must hold the tour's earlier sends.
int TakeHistoryScreenshots(zkt::ui::TfmMain *window, const QString &folder);

// The window at its minimum size and at 1280x800 (the whole virtual screen),
// on the three-party and the query tab, a picture of each. Run last: the
// window keeps the last size.
int TakeSizeScreenshots(QWidget *window, const QString &folder);

} // namespace zkt::app
