#include "ui/CellEditorKeys.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPersistentModelIndex>

namespace zkt::ui {

namespace {

// Lives as the editor's child, so it goes with the editor.
class ValueAtStart : public QObject {
  public:
    ValueAtStart(QWidget *editor, const QModelIndex &cell)
        : QObject(editor), FCell(cell), FValue(cell.data(Qt::EditRole))
    {
    }

    void Restore(QWidget *editor) const
    {
        if (!FCell.isValid())
            return;
        // The grid hands the model's new value on to the open editor.
        const_cast<QAbstractItemModel *>(FCell.model())->setData(FCell, FValue, Qt::EditRole);
        SelectEditorText(editor);
    }

  private:
    QPersistentModelIndex FCell;
    QVariant FValue;
};

bool TypesWithAlt(const QKeyEvent &key)
{
    // AltGr reaches us with Control as well on some platforms: its characters are typed.
    const Qt::KeyboardModifiers modifiers = key.modifiers();
    return (modifiers & Qt::AltModifier) && !(modifiers & Qt::ControlModifier) &&
           !key.text().isEmpty() && key.text().front().isPrint();
}

} // namespace

QWidget *WatchCellEditor(QWidget *editor, const QModelIndex &cell)
{
    new ValueAtStart(editor, cell);
    return editor;
}

bool CellEditorKey(QObject *editor, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto &key = *static_cast<QKeyEvent *>(event);
    if (TypesWithAlt(key))
        return true;
    if (key.key() != Qt::Key_Escape || key.modifiers() != Qt::NoModifier)
        return false;
    auto *widget = qobject_cast<QWidget *>(editor);
    for (const QObject *child : editor->children())
        if (const auto *start = dynamic_cast<const ValueAtStart *>(child); start && widget) {
            start->Restore(widget);
            return true;
        }
    return false;
}

void SelectEditorText(QWidget *editor)
{
    if (auto *combo = qobject_cast<QComboBox *>(editor)) {
        if (combo->lineEdit())
            combo->lineEdit()->selectAll();
    } else if (auto *edit = qobject_cast<QLineEdit *>(editor)) {
        edit->selectAll();
    }
}

} // namespace zkt::ui
