/*
 * Searches several text panes from one bar, one pane at a time. FPane is the pane being searched;
 * Open or F3 pressed inside a pane changes it. Typing, the buttons and the keys lead to Find,
 * which moves that pane's own selection. The selection is the only record of the current match, so
 * ShowCount works out the position from it each time.
 */
#include "ui/PaneFindBar.h"

#include "ui/Captions.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>

#include <algorithm>

namespace zkt::ui {

// The list of panes must not be empty, since its first one becomes the pane searched until another
// is chosen.
PaneFindBar::PaneFindBar(const QString &prefix, std::initializer_list<QPlainTextEdit *> panes,
                         QWidget *parent)
    : QWidget(parent), FPanes(panes), FPane(FPanes.front())
{
    setObjectName("pnl" + prefix + "Find");
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 0);
    FText = new QLineEdit(this);
    FText->setObjectName("edt" + prefix + "Find");
    auto *label = new QLabel(FindLabel, this);
    label->setBuddy(FText);
    auto button = [this, &prefix](const char *name, const char *caption) {
        auto *pushButton = new QPushButton(caption, this);
        pushButton->setObjectName("btn" + prefix + name);
        // A click on a button leaves the keyboard focus where it was, in the field or the pane.
        pushButton->setFocusPolicy(Qt::NoFocus);
        return pushButton;
    };
    QPushButton *previous = button("FindPrev", FindPreviousCaption);
    QPushButton *next = button("FindNext", FindNextCaption);
    QPushButton *close = button("FindClose", FindCloseCaption);
    close->setToolTip(FindCloseHint);
    close->setFixedWidth(28);
    FCount = new QLabel(this);
    FCount->setObjectName("lbl" + prefix + "FindCount");
    FCount->setMinimumWidth(90);
    layout->addWidget(label);
    layout->addWidget(FText, 1);
    layout->addWidget(previous);
    layout->addWidget(next);
    layout->addWidget(FCount);
    layout->addWidget(close);
    hide();

    // textEdited fires for the user's typing only, so the setText in Open starts no search.
    connect(FText, &QLineEdit::textEdited, this, [this] { Find(false, true); });
    connect(previous, &QPushButton::clicked, this, &PaneFindBar::FindPrevious);
    connect(next, &QPushButton::clicked, this, &PaneFindBar::FindNext);
    connect(close, &QPushButton::clicked, this, &PaneFindBar::Close);
    FText->installEventFilter(this);
    for (QPlainTextEdit *pane : FPanes) {
        pane->installEventFilter(this);
        // A send fills the pane anew while the bar is open.
        connect(pane, &QPlainTextEdit::textChanged, this, [this, pane] {
            // isHidden tells only whether the bar itself was hidden, so an open bar on a tab not
            // in view still keeps its count current.
            if (!isHidden() && pane == FPane)
                ShowCount();
        });
    }
}

void PaneFindBar::Open(QPlainTextEdit *pane)
{
    FPane = pane;
    // The clear button loads its icon: made when a bar is first opened, as
    // most of the window's bars never are.
    FText->setClearButtonEnabled(true);
    // A selection within one line is what the user wants to find.
    const QString selected = pane->textCursor().selectedText();
    // selectedText marks a line break with a paragraph separator, so a selection over several
    // lines leaves the earlier term in place.
    if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator))
        FText->setText(selected);
    show();
    FText->setFocus();
    FText->selectAll();
    ShowCount();
}

void PaneFindBar::FindNext()
{
    Find(false, false);
}

void PaneFindBar::FindPrevious()
{
    Find(true, false);
}

void PaneFindBar::Close()
{
    hide();
    FPane->setFocus();
}

void PaneFindBar::Find(bool backward, bool fromSelectionStart)
{
    // F3 in a pane can arrive after Close with a term still in the field; the bar then comes back.
    show();
    const QString term = FText->text();
    QTextCursor from = FPane->textCursor();
    if (term.isEmpty()) {
        from.clearSelection();
        FPane->setTextCursor(from);
        ShowCount();
        return;
    }
    // Typing searches again from where the match starts: with "a" selected at 10, adding "b" can
    // still find "ab" at 10, which a search from the selection's end would pass over.
    if (fromSelectionStart)
        from.setPosition(from.selectionStart());
    const QTextDocument::FindFlags flags =
        backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    QTextDocument *document = FPane->document();
    QTextCursor found = document->find(term, from, flags);
    // Nothing further on: search once more from the other end. If that fails too, the selection
    // stays as it was.
    if (found.isNull()) {
        QTextCursor round(document);
        if (backward)
            round.movePosition(QTextCursor::End);
        found = document->find(term, round, flags);
    }
    if (!found.isNull())
        FPane->setTextCursor(found);
    ShowCount();
}

void PaneFindBar::ShowCount()
{
    const QString term = FText->text();
    // This return also guards the loop below, which would never advance with an empty term.
    if (term.isEmpty()) {
        FCount->clear();
        return;
    }
    // Counted as the document finds them: one after the other, none inside another.
    const QString text = FPane->document()->toPlainText();
    const QTextCursor selection = FPane->textCursor();
    qsizetype count = 0;
    qsizetype current = 0;
    // "aa" in "aaaa" counts 2, at 0 and 2. A selection from 1 to 3 equals neither, so current
    // stays 0 and only the total is shown.
    for (qsizetype at = text.indexOf(term, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(term, at + term.size(), Qt::CaseInsensitive)) {
        ++count;
        if (at == selection.selectionStart() && selection.selectionEnd() == at + term.size())
            current = count;
    }
    if (count == 0)
        FCount->setText(NoMatchText);
    else if (current == 0)
        FCount->setText(QString(MatchCountText).arg(count));
    else
        FCount->setText(QString(MatchPositionText).arg(current).arg(count));
}

bool PaneFindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    const bool shift = key->modifiers() & Qt::ShiftModifier;
    if (key->matches(QKeySequence::Find)) {
        auto *pane = qobject_cast<QPlainTextEdit *>(watched);
        Open(pane ? pane : FPane);
        return true;
    }
    if (key->key() == Qt::Key_F3) {
        if (auto *pane = qobject_cast<QPlainTextEdit *>(watched))
            FPane = pane;
        if (FText->text().isEmpty())
            Open(FPane);
        else
            Find(shift, false);
        return true;
    }
    // Escape is taken only while the bar is open; otherwise it goes on to the widget that has the
    // focus.
    if (key->key() == Qt::Key_Escape && !isHidden()) {
        Close();
        return true;
    }
    if (watched == FText && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
        Find(shift, false);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace zkt::ui
