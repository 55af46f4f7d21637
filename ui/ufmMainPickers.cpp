// The ellipsis buttons of the input rows and what they call up over the
// grids: the identifier shortcut, the started-transaction lists and the
// query period pickers.

#include "ui/ufmMain.h"

#include "ui/CalledUpWatcher.h"
#include "ui/CheckedDatePicker.h"
#include "ui/NameValueGrid.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeWidget>

namespace zkt::ui {

// Connects the grids' buttons, the three lists and the period pickers to their handlers. All of
// these must exist already, since their pointers are copied into the handlers here.
void TfmMain::ConnectCalledUpControls()
{
    using Handler = void (TfmMain::*)(QObject *);
    const struct {
        TTransactionKind kind;
        Handler editButton;
    } grids[] = {
        {tkThreePartyPayment, &TfmMain::lstWf3TranDataInputEditButtonClick},
        {tkTwoPartyPayment, &TfmMain::lstWf3TranDataInputEditButtonClick},
        {tkTransactionQuery, &TfmMain::lstTrLekTranDataInputEditButtonClick},
        {tkPaymentClosing, &TfmMain::lstKxfLezarasTranDataInputEditButtonClick},
        {tkPaymentCrediting, &TfmMain::lstFizJovairasTranDataInputEditButtonClick},
    };
    // The table is gone when this method returns, so the handler keeps its own copy of the row.
    for (const auto &grid : grids)
        connect(FTabs[grid.kind].Input, &NameValueGrid::EditButtonClick, this,
                [this, grid, input = FTabs[grid.kind].Input] {
                    RunGuarded([&] { (this->*grid.editButton)(input); });
                });

    const struct {
        QTreeWidget *list;
        NameValueGrid *grid;
        Handler exit;
    } lists[] = {
        {lstInditottTranzakciok, FTabs[tkTransactionQuery].Input,
         &TfmMain::lstInditottTranzakciokExit},
        {lstInditottKetlepcsosTranzakciok, FTabs[tkPaymentClosing].Input,
         &TfmMain::lstInditottKetlepcsosTranzakciokExit},
        {lstJovairhatoTranz, FTabs[tkPaymentCrediting].Input, &TfmMain::lstJovairhatoTranzExit},
    };
    for (const auto &[list, grid, exit] : lists) {
        // Mouse events of a list arrive at its viewport and keys at the list itself, so both are
        // watched.
        auto *watcher = new CalledUpWatcher(list, {list, list->viewport()});
        connect(watcher, &CalledUpWatcher::FocusLost, this,
                [this, list, grid, exit](Qt::FocusReason reason) {
                    // Hidden already: hiding it moved the focus on, it was left before.
                    if (list->isHidden())
                        return;
                    (this->*exit)(list);
                    // The exit handler has hidden the list and written the row by now; the reason
                    // decides where the focus goes.
                    ReturnToGrid(grid, reason);
                });
        // Picked by a double click or Enter, or given up by Escape: the
        // grid's value editor has the focus again.
        const auto close = [this, list, grid, exit](bool pick) {
            if (list->isHidden())
                return;
            // Picking writes the selected entry and hides the list. Giving up only hides it, so
            // the row keeps its value.
            if (pick)
                (this->*exit)(list);
            else
                list->hide();
            grid->EditCurrentValue();
        };
        connect(watcher, &CalledUpWatcher::DoubleClicked, this, [close] { close(true); });
        connect(watcher, &CalledUpWatcher::KeyClose, this, close);
    }

    NameValueGrid *query = FTabs[tkTransactionQuery].Input;
    const auto watchPicker = [this, query](QWidget *picker,
                                           std::initializer_list<QWidget *> watched) {
        auto *watcher = new CalledUpWatcher(picker, watched);
        connect(watcher, &CalledUpWatcher::FocusLost, this,
                [this, picker, query](Qt::FocusReason reason) {
                    // pckIdoszakExit hides the pair only when the focus has left both pickers. Tab
                    // from the day to the time leaves them shown, and comparing before and after
                    // keeps the grid from taking the focus then.
                    const bool shown = picker->isVisible();
                    pckIdoszakExit(picker);
                    if (shown && picker->isHidden())
                        ReturnToGrid(query, reason);
                });
        // Leaving for the grid writes the pair's value, as any leaving does.
        connect(watcher, &CalledUpWatcher::KeyClose, query, &NameValueGrid::EditCurrentValue);
    };
    for (CheckedDatePicker *day : {pckIdoszakElejeNap, pckIdoszakVegeNap}) {
        connect(day, &CheckedDatePicker::Change, this, [this, day] { pckIdoszakNapChange(day); });
        // The focus may sit in either part of a day picker, so the box and the editor are both
        // watched.
        watchPicker(day, {day->CheckBox(), day->Editor()});
    }
    for (QTimeEdit *time : {pckIdoszakElejeOra, pckIdoszakVegeOra}) {
        connect(time, &QTimeEdit::timeChanged, this, [this, time] { pckIdoszakNapChange(time); });
        watchPicker(time, {time});
    }
}

// Gets a new identifier by way of the identifier tab: it carries the POS id over, sends from
// there, comes back and copies the result into the row. The button of any other row does nothing
// here.
void TfmMain::lstWf3TranDataInputEditButtonClick(QObject *Sender)
{
    auto *grid = qobject_cast<NameValueGrid *>(Sender);
    if (!grid || grid->RowName(grid->Row()) != IdentifierRowName)
        return;
    const TabControls &idGeneration = FTabs[tkTransactionIdGeneration];
    idGeneration.Input->SetValue(PosIdRowName, grid->Value(PosIdRowName));
    // Noted before ActivateTab changes it, as the way back.
    QWidget *previous = pgcKosarixTranzakciok->currentWidget();
    ActivateTab(idGeneration.Sheet);
    // The send reports its own failures; the shortcut goes on regardless.
    btnSendClick(grid);
    ActivateTab(previous);
    // Read only after btnSendClick has returned, since the send is what fills that output grid.
    grid->SetValue(IdentifierRowName, idGeneration.Output->Value(IdentifierRowName));
    // The send took the focus along to the other tab; the row gets it back.
    grid->EditCurrentValue();
}

void TfmMain::lstTrLekTranDataInputEditButtonClick(QObject *)
{
    OpenInputPicker(tkTransactionQuery);
}

void TfmMain::lstKxfLezarasTranDataInputEditButtonClick(QObject *)
{
    OpenInputPicker(tkPaymentClosing);
}

void TfmMain::lstFizJovairasTranDataInputEditButtonClick(QObject *)
{
    OpenInputPicker(tkPaymentCrediting);
}

// Opens what belongs to the selected row, either a list under its cell or the pair of period
// pickers level with it. A row with no picker is left alone.
void TfmMain::OpenInputPicker(TTransactionKind kind)
{
    NameValueGrid *grid = FTabs[kind].Input;
    const int row = grid->Row();
    const InputPicker picker = InputPickerOfRow(kind, row);
    if (picker == InputPicker::None)
        return;
    // The called-up controls lie on the data page, the grid inside its splitter.
    QWidget *page = FTabs[kind].Pages->widget(ipData);
    const QRect cell = grid->ValueCellRect(row);
    // mapTo needs the page to be an ancestor of the grid. A cell at height 40 in a grid lying 10
    // below the page's top comes out at 50, its size unchanged.
    const QRect valueCell(grid->mapTo(page, cell.topLeft()), cell.size());
    if (picker == InputPicker::StartedList) {
        // Any kind not named here gets the crediting list, so a new kind with a list needs its own
        // branch.
        QTreeWidget *list = kind == tkTransactionQuery ? lstInditottTranzakciok
                            : kind == tkPaymentClosing ? lstInditottKetlepcsosTranzakciok
                                                       : lstJovairhatoTranz;
        OpenStartedList(list, valueCell);
        return;
    }
    // PeriodPickersOf is empty for anything but the two period pickers. A further kind of picker
    // must be dealt with above, or this would read an empty optional.
    const PeriodPickers pair = *PeriodPickersOf(picker);
    for (QWidget *control : {static_cast<QWidget *>(pair.Day), static_cast<QWidget *>(pair.Time)}) {
        // Only the height follows the row; the sideways place stays as laid out. raise then puts
        // the control over the grid, which shares the page.
        control->move(control->x(), valueCell.top());
        control->show();
        control->raise();
    }
    pair.Day->setFocus(Qt::OtherFocusReason);
}

void TfmMain::OpenStartedList(QTreeWidget *list, const QRect &valueCell)
{
    // An empty list does not open at all, and the focus stays where it was.
    if (list->topLevelItemCount() == 0)
        return;
    // Two pixels below the cell: a cell at 100 with a height of 24 puts the list at 126.
    list->move(list->x(), valueCell.y() + valueCell.height() + 2);
    // The entry picked last is kept, selected and where the arrow keys go on.
    // With none, nothing is current, so that leaving picks nothing and the
    // first Down lands on the newest entry.
    const QList<QTreeWidgetItem *> selected = list->selectedItems();
    if (selected.isEmpty())
        list->setCurrentIndex(QModelIndex());
    else
        list->setCurrentItem(selected.first());
    list->show();
    list->raise();
    list->setFocus(Qt::OtherFocusReason);
}

// Tab goes on to the next value and Shift+Tab back to the row the control was opened from. After
// any other reason, such as a mouse click, the focus stays where the user put it.
void TfmMain::ReturnToGrid(NameValueGrid *grid, Qt::FocusReason reason)
{
    if (reason == Qt::TabFocusReason)
        grid->EditNextValue();
    else if (reason == Qt::BacktabFocusReason)
        grid->EditCurrentValue();
}

void TfmMain::lstInditottTranzakciokExit(QObject *)
{
    PickStartedTransaction(lstInditottTranzakciok, FTabs[tkTransactionQuery].Input);
}

void TfmMain::lstInditottKetlepcsosTranzakciokExit(QObject *)
{
    PickStartedTransaction(lstInditottKetlepcsosTranzakciok, FTabs[tkPaymentClosing].Input);
}

void TfmMain::lstJovairhatoTranzExit(QObject *)
{
    PickStartedTransaction(lstJovairhatoTranz, FTabs[tkPaymentCrediting].Input);
}

// Closes the list and writes the second column of the selected entry into the grid's current row.
// With nothing selected the row keeps its value.
void TfmMain::PickStartedTransaction(QTreeWidget *list, NameValueGrid *grid)
{
    // Hiding the list takes the focus from it, which comes back here.
    if (list->isHidden())
        return;
    list->hide();
    const QList<QTreeWidgetItem *> selected = list->selectedItems();
    if (!selected.isEmpty())
        grid->SetRowValue(grid->Row(), selected.first()->text(1).toStdString());
}

// Empty for a picker that is not a period one, which the callers take to mean that the selected
// row has no pair.
std::optional<TfmMain::PeriodPickers> TfmMain::PeriodPickersOf(InputPicker picker) const
{
    if (picker == InputPicker::PeriodStart)
        return PeriodPickers{pckIdoszakElejeNap, pckIdoszakElejeOra};
    if (picker == InputPicker::PeriodEnd)
        return PeriodPickers{pckIdoszakVegeNap, pckIdoszakVegeOra};
    return std::nullopt;
}

// Writes the shown pair into the selected row. An unticked day empties the row and disables the
// time, so the period has no bound on that side.
void TfmMain::pckIdoszakNapChange(QObject *)
{
    NameValueGrid *grid = FTabs[tkTransactionQuery].Input;
    const int row = grid->Row();
    // The pair is the selected row's, whichever picker changed.
    const auto pair = PeriodPickersOf(InputPickerOfRow(tkTransactionQuery, row));
    if (!pair)
        return;
    const bool ticked = pair->Day->Checked();
    pair->Time->setEnabled(ticked);
    if (!ticked) {
        grid->SetRowValue(row, "");
        return;
    }
    const QDate date = pair->Day->DateTime().date();
    const QTime time = pair->Time->time();
    {
        // Setting the day picker from here must not come back as its Change signal and run this
        // method again.
        const QSignalBlocker blocker(pair->Day);
        // The day picker takes over the time of the time picker. With the 5th at midnight and a
        // time of 14:30:00 it then holds the 5th at 14:30:00, the same moment that goes into the
        // row.
        pair->Day->SetDateTime(QDateTime(date, time));
    }
    grid->SetRowValue(row, QueryPeriodValue({date.year(), date.month(), date.day(), time.hour(),
                                             time.minute(), time.second()}));
}

// Writes the value first, so a pair that was opened and left untouched still fills its row. It
// hides the pair only when the focus is in neither picker.
void TfmMain::pckIdoszakExit(QObject *Sender)
{
    pckIdoszakNapChange(Sender);
    const auto pair = PeriodPickersOf(
        InputPickerOfRow(tkTransactionQuery, FTabs[tkTransactionQuery].Input->Row()));
    if (!pair)
        return;
    const QWidget *focus = QApplication::focusWidget();
    const auto holds = [focus](const QWidget *picker) {
        // The focus is often in a child, such as the day's box or editor, so being an ancestor
        // counts too. With no focus widget at all neither picker holds it, and the pair is hidden.
        return focus && (focus == picker || picker->isAncestorOf(focus));
    };
    if (!holds(pair->Day) && !holds(pair->Time)) {
        pair->Day->hide();
        pair->Time->hide();
    }
}

} // namespace zkt::ui
