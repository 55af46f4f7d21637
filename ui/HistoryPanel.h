#pragma once

#include "history/HistoryStore.h"
#include "ui/PaneTexts.h"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QPushButton;
class QTreeView;

namespace zkt::ui {

class HistoryListModel;
class PaneFindBar;

// The history panel: the entries of the history file newest first (time, tab
// caption, road, outcome, codes, duration), filtered by tab and outcome; the
// selected entry's request and response in read-only panes, as they went or
// formatted, with a find bar; "Betöltés" and "Mentés forgatókönyvként…" are
// the window's to handle. The file is read when the panel is refreshed, never
// written here.
class HistoryPanel : public QWidget {
    Q_OBJECT

  public:
    explicit HistoryPanel(QWidget *parent = nullptr);

    void SetPath(std::string path) { FPath = std::move(path); }
    // Lists the entries again, keeping the selection where it can.
    void Refresh();
    // The selected entries' ids, oldest first.
    std::vector<std::int64_t> SelectedIds() const;
    // The current entry, whole; none when nothing is selected.
    std::optional<history::HistoryEntry> CurrentEntry() const;
    // The whole entries of ids, in that order; missing ones are left out.
    std::vector<history::HistoryEntry> Entries(const std::vector<std::int64_t> &ids) const;

    QTreeView *List() const { return lstHistory; }
    QPushButton *LoadButton() const { return btnHistoryLoad; }
    QPushButton *SaveScenarioButton() const { return btnHistorySaveScenario; }

  signals:
    void CopyAsCurlRequested();
    void SaveExchangeRequested();

  private:
    void ShowCurrent();
    void ShowPaneMenu(QPlainTextEdit *pane, const QPoint &at);

    std::string FPath;
    PaneTexts FPaneTexts;
    QComboBox *cmbHistoryTab = nullptr;
    QComboBox *cmbHistoryOutcome = nullptr;
    // The list's texts are made for the rows shown: ten thousand entries
    // cost the reading of their summaries, not sixty thousand items.
    HistoryListModel *FModel = nullptr;
    QTreeView *lstHistory = nullptr;
    QCheckBox *chkHistoryFormatted = nullptr;
    QPlainTextEdit *edtHistoryRequest = nullptr;
    QPlainTextEdit *edtHistoryResponse = nullptr;
    PaneFindBar *FFindBar = nullptr;
    QPushButton *btnHistoryLoad = nullptr;
    QPushButton *btnHistorySaveScenario = nullptr;
};

// How wide the panel opens, its list's columns all in view.
inline constexpr int HistoryPanelWidth = 560;

// The outcome as the panel shows it.
const char *HistoryOutcomeText(const std::string &outcome);

} // namespace zkt::ui
