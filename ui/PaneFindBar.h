#pragma once

#include <QWidget>

#include <initializer_list>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace zkt::ui {

// The find bar under a page of two panes. Ctrl+F in either pane opens it for
// that pane; typing finds from where the selection starts, Enter and F3 find
// the next match, Shift+Enter and Shift+F3 the one before (both go round the
// end), the label counts the matches and tells which one is selected, and
// Escape closes the bar and gives the focus back to the pane. Letter case is
// ignored.
class PaneFindBar : public QWidget {
    Q_OBJECT

  public:
    // prefix names the page ("Kxf3MWAccess"): the bar is pnl<prefix>Find, its
    // edit edt<prefix>Find, its label lbl<prefix>FindCount and its buttons
    // btn<prefix>FindPrev, btn<prefix>FindNext and btn<prefix>FindClose.
    PaneFindBar(const QString &prefix, std::initializer_list<QPlainTextEdit *> panes,
                QWidget *parent = nullptr);

    void Open(QPlainTextEdit *pane);
    void FindNext();
    void FindPrevious();
    void Close();
    // The pane the bar searches: the one it was last opened for.
    QPlainTextEdit *Pane() const { return FPane; }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    // backward: the match before the selection; fromSelectionStart: the first
    // match at or after the selection's start (finding as one types);
    // otherwise the match after the selection.
    void Find(bool backward, bool fromSelectionStart);
    void ShowCount();

    std::vector<QPlainTextEdit *> FPanes;
    QPlainTextEdit *FPane = nullptr;
    QLineEdit *FText = nullptr;
    QLabel *FCount = nullptr;
};

} // namespace zkt::ui
