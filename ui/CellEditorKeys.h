#pragma once

#include <QModelIndex>

class QEvent;
class QWidget;

namespace zkt::ui {

// The keys that belong to a grid's value editor alone. Escape puts back the
// value the cell held when its editor opened, and the editor stays open: the
// grid commits every keystroke, so closing it would keep what was typed. An
// Alt+letter that no control of the window takes never types its letter into
// the cell.

// Remembers the cell's value for Escape; returns the editor.
QWidget *WatchCellEditor(QWidget *editor, const QModelIndex &cell);
// The editor's key handling before the delegate's own; true when the event was
// the cell's and is done with.
bool CellEditorKey(QObject *editor, QEvent *event);
// Selects the editor's whole text, so that typing replaces it.
void SelectEditorText(QWidget *editor);

} // namespace zkt::ui
