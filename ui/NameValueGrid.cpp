#include "ui/NameValueGrid.h"

#include "core/Text.h"
#include "ui/CellEditorKeys.h"
#include "ui/QtText.h"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>
#include <QToolButton>

#include <algorithm>

namespace zkt::ui {

namespace {

constexpr int NameColumn = 0;
constexpr int ValueColumn = 1;
// A narrow grid gives the value column half its width, down to this for the names.
constexpr int NarrowestNameColumn = 60;
constexpr const char *EllipsisText = "…";

// A value editor with the ellipsis button inside its right edge, so that the
// view's editor handling (Tab, focus, commit) works on the edit itself.
class ButtonLineEdit : public QLineEdit {
  public:
    explicit ButtonLineEdit(QWidget *parent) : QLineEdit(parent), FButton(new QToolButton(this))
    {
        FButton->setObjectName("EditButton");
        FButton->setText(EllipsisText);
        FButton->setFocusPolicy(Qt::NoFocus);
        FButton->setCursor(Qt::ArrowCursor);
    }
    QToolButton *Button() const { return FButton; }

  protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLineEdit::resizeEvent(event);
        const int side = height();
        FButton->setGeometry(width() - side, 0, side, side);
        setTextMargins(0, 0, side, 0);
    }

  private:
    QToolButton *FButton;
};

class ValueDelegate : public QStyledItemDelegate {
  public:
    explicit ValueDelegate(NameValueGrid *grid) : QStyledItemDelegate(grid), FGrid(grid) {}

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override
    {
        if (index.column() != ValueColumn)
            return QStyledItemDelegate::createEditor(parent, option, index);
        auto *self = const_cast<ValueDelegate *>(this);
        if (FGrid->HasEditButton(index.row())) {
            auto *edit = new ButtonLineEdit(parent);
            QObject::connect(edit, &QLineEdit::textEdited, self,
                             [self, edit] { emit self->commitData(edit); });
            QObject::connect(edit->Button(), &QToolButton::clicked, FGrid,
                             &NameValueGrid::EditButtonClick);
            return WatchCellEditor(edit, index);
        }
        const std::vector<std::string> values = FGrid->PickList(index.row());
        if (!values.empty()) {
            auto *combo = new QComboBox(parent);
            combo->setEditable(true);
            combo->setInsertPolicy(QComboBox::NoInsert);
            for (const std::string &value : values)
                combo->addItem(ToQString(value));
            // Completion suggests only what keeps the letters as typed: "HU"
            // stays "HU" (a language the payment page treats apart from "hu").
            combo->completer()->setCaseSensitivity(Qt::CaseSensitive);
            QObject::connect(combo, &QComboBox::currentTextChanged, self,
                             [self, combo] { emit self->commitData(combo); });
            // Entered with its text selected, as the grid does for a plain editor.
            setEditorData(combo, index);
            SelectEditorText(combo);
            return WatchCellEditor(combo, index);
        }
        auto *edit = new QLineEdit(parent);
        edit->setFrame(false);
        QObject::connect(edit, &QLineEdit::textEdited, self,
                         [self, edit] { emit self->commitData(edit); });
        return WatchCellEditor(edit, index);
    }

    // Every keystroke commits, and the commit comes back here: leave an editor
    // that already shows the value alone, or its cursor would jump to the end.
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        const QString value = index.data(Qt::EditRole).toString();
        if (auto *combo = qobject_cast<QComboBox *>(editor)) {
            if (combo->currentText() == value)
                return;
            const int item = combo->findText(value);
            if (item >= 0)
                combo->setCurrentIndex(item);
            else
                combo->setEditText(value);
        } else if (auto *edit = qobject_cast<QLineEdit *>(editor)) {
            if (edit->text() != value)
                edit->setText(value);
        } else {
            QStyledItemDelegate::setEditorData(editor, index);
        }
    }

    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override
    {
        if (auto *combo = qobject_cast<QComboBox *>(editor))
            model->setData(index, combo->currentText(), Qt::EditRole);
        else if (auto *edit = qobject_cast<QLineEdit *>(editor))
            model->setData(index, edit->text(), Qt::EditRole);
        else
            QStyledItemDelegate::setModelData(editor, model, index);
    }

    bool eventFilter(QObject *editor, QEvent *event) override
    {
        return CellEditorKey(editor, event) || QStyledItemDelegate::eventFilter(editor, event);
    }

  private:
    NameValueGrid *FGrid;
};

} // namespace

NameValueGrid::NameValueGrid(const QString &nameTitle, const QString &valueTitle, QWidget *parent)
    : QTableWidget(0, 2, parent)
{
    setHorizontalHeaderLabels({nameTitle, valueTitle});
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The rows keep the height they have always had, from the application's
    // font, whatever font the grid inherits from where it is made.
    verticalHeader()->setDefaultSectionSize(QFontMetrics(QApplication::font(this)).height() + 8);
    horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::Interactive);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    setWordWrap(false);
    setTabKeyNavigation(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setItemDelegate(new ValueDelegate(this));
    SetReadOnly(false);

    connect(this, &QTableWidget::itemChanged, this, &NameValueGrid::ValueChanged);
    // A width the user drags the names to is the one they want from then on.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int section, int, int width) {
                if (section == NameColumn && !FFittingNames)
                    FNameWidth = width;
            });
    // A click on a name goes on to its value, so the editor is always the value's.
    connect(this, &QTableWidget::currentCellChanged, this, [this](int row, int column) {
        if (!FReadOnly && row >= 0 && column == NameColumn)
            setCurrentCell(row, ValueColumn);
    });
}

void NameValueGrid::SetStrings(const NameValueList &rows)
{
    {
        const QScopedValueRollback replacing(FReplacingRows, true);
        setRowCount(0);
        for (std::size_t i = 0; i < rows.Count(); ++i)
            AppendRow(ToQString(rows.Name(i)), ToQString(rows.ValueFromIndex(i)));
    }
    FNamesMeasured = false;
    if (isVisible())
        MeasureNames();
    emit StringsChange();
}

void NameValueGrid::MeasureNames()
{
    FNamesMeasured = true;
    resizeColumnToContents(NameColumn);
    FNameWidth = std::max(columnWidth(NameColumn) + 8, 100);
    FitNameColumn();
}

NameValueList NameValueGrid::Strings() const
{
    NameValueList rows;
    for (int row = 0; row < rowCount(); ++row)
        rows.Add(item(row, NameColumn)->text().toStdString(),
                 item(row, ValueColumn)->text().toStdString());
    return rows;
}

std::string NameValueGrid::Value(std::string_view name) const
{
    const int row = DataRowOfName(name);
    return row < 0 ? std::string() : item(row, ValueColumn)->text().toStdString();
}

void NameValueGrid::SetValue(std::string_view name, std::string_view value)
{
    const int row = DataRowOfName(name);
    if (row >= 0) {
        item(row, ValueColumn)->setText(ToQString(value));
        return;
    }
    AppendRow(ToQString(name), ToQString(value));
    emit StringsChange();
}

void NameValueGrid::SetValues(const NameValueList &rows)
{
    bool changed = false;
    {
        const QScopedValueRollback replacing(FReplacingRows, true);
        for (std::size_t i = 0; i < rows.Count(); ++i) {
            const QString value = ToQString(rows.ValueFromIndex(i));
            const int row = static_cast<int>(i);
            if (row >= rowCount()) {
                AppendRow(ToQString(rows.Name(i)), value);
                changed = true;
            } else if (item(row, ValueColumn)->text() != value) {
                item(row, ValueColumn)->setText(value);
                changed = true;
            }
        }
    }
    if (changed)
        emit StringsChange();
}

std::vector<std::string> NameValueGrid::PickList(int dataRow) const
{
    std::vector<std::string> values;
    if (FPickList && dataRow >= 0 && dataRow < rowCount())
        FPickList(item(dataRow, NameColumn)->text().toStdString(), values);
    return values;
}

void NameValueGrid::SetEditButton(std::string_view name)
{
    for (int row = 0; row < rowCount(); ++row)
        if (item(row, NameColumn)->text().toStdString() == name)
            FEditButtonRows.insert(row);
}

void NameValueGrid::SetReadOnly(bool readOnly)
{
    FReadOnly = readOnly;
    setSelectionBehavior(readOnly ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    setEditTriggers(readOnly ? QAbstractItemView::NoEditTriggers
                             : QAbstractItemView::AllEditTriggers);
    // New flags are no new values.
    const QScopedValueRollback replacing(FReplacingRows, true);
    for (int row = 0; row < rowCount(); ++row)
        ApplyReadOnly(item(row, ValueColumn));
}

int NameValueGrid::Row() const
{
    const int row = currentRow();
    return row < 0 ? 0 : row + 1;
}

QRect NameValueGrid::ValueCellRect(int row) const
{
    const QRect cell = visualRect(model()->index(row - 1, ValueColumn));
    return cell.translated(viewport()->pos());
}

std::string NameValueGrid::RowName(int row) const
{
    if (row < 1 || row > rowCount())
        return {};
    return item(row - 1, NameColumn)->text().toStdString();
}

void NameValueGrid::SetRowValue(int row, std::string_view value)
{
    if (row >= 1 && row <= rowCount())
        item(row - 1, ValueColumn)->setText(ToQString(value));
}

void NameValueGrid::EditCurrentValue()
{
    setFocus(Qt::OtherFocusReason);
    if (!FReadOnly && currentIndex().isValid())
        edit(currentIndex());
}

void NameValueGrid::EditNextValue()
{
    const QModelIndex next = moveCursor(MoveNext, Qt::NoModifier);
    setFocus(Qt::OtherFocusReason);
    if (!next.isValid()) {
        focusNextPrevChild(true);
        return;
    }
    setCurrentIndex(next);
    if (!FReadOnly && !indexWidget(next))
        edit(next);
}

bool NameValueGrid::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    // A click on the current value opens its editor at once. The view would
    // wait out the double-click interval first, and refuse every edit until
    // then: the keys typed meanwhile went to a search of the rows and were lost.
    if (trigger == SelectedClicked && !FReadOnly)
        trigger = AllEditTriggers;
    return QTableWidget::edit(index, trigger, event);
}

QModelIndex NameValueGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    if (FReadOnly || (cursorAction != MoveNext && cursorAction != MovePrevious))
        return QTableWidget::moveCursor(cursorAction, modifiers);
    // Tab and Backtab go from value to value; past either end the focus leaves the grid.
    const int row = currentIndex().isValid() ? currentRow() : -1;
    const int next = cursorAction == MoveNext ? row + 1 : row - 1;
    if (next < 0 || next >= rowCount())
        return {};
    return model()->index(next, ValueColumn);
}

void NameValueGrid::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    const bool tab = hint == QAbstractItemDelegate::EditNextItem ||
                     hint == QAbstractItemDelegate::EditPreviousItem;
    const bool forward = hint == QAbstractItemDelegate::EditNextItem;
    if (!tab ||
        (tabKeyNavigation() && moveCursor(forward ? MoveNext : MovePrevious, {}).isValid())) {
        QTableWidget::closeEditor(editor, hint);
        return;
    }
    // Tab past either end, or in a grid that is one stop: on to the next control at once.
    QTableWidget::closeEditor(editor, QAbstractItemDelegate::NoHint);
    focusNextPrevChild(forward);
}

void NameValueGrid::focusInEvent(QFocusEvent *event)
{
    QTableWidget::focusInEvent(event);
    // Tabbed into, or back in an active window: the current value's editor
    // opens, as it does when a value becomes current or is clicked, so the
    // keys that follow go to it.
    const Qt::FocusReason reason = event->reason();
    if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
         reason == Qt::ActiveWindowFocusReason) &&
        !FReadOnly && currentIndex().isValid() && currentIndex().column() == ValueColumn &&
        !indexWidget(currentIndex()))
        edit(currentIndex());
}

void NameValueGrid::resizeEvent(QResizeEvent *event)
{
    QTableWidget::resizeEvent(event);
    FitNameColumn();
}

void NameValueGrid::showEvent(QShowEvent *event)
{
    if (!FNamesMeasured)
        MeasureNames();
    QTableWidget::showEvent(event);
}

void NameValueGrid::FitNameColumn()
{
    int width = FNameWidth;
    const int available = viewport()->width();
    if (available > 0)
        width = std::min(width, std::max(NarrowestNameColumn, available / 2));
    const QScopedValueRollback fitting(FFittingNames, true);
    setColumnWidth(NameColumn, width);
}

int NameValueGrid::DataRowOfName(std::string_view name) const
{
    for (int row = 0; row < rowCount(); ++row)
        if (SameText(item(row, NameColumn)->text().toStdString(), name))
            return row;
    return -1;
}

void NameValueGrid::AppendRow(const QString &name, const QString &value)
{
    const QScopedValueRollback replacing(FReplacingRows, true);
    const int row = rowCount();
    insertRow(row);
    auto *nameItem = new QTableWidgetItem(name);
    nameItem->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    setItem(row, NameColumn, nameItem);
    auto *valueItem = new QTableWidgetItem(value);
    ApplyReadOnly(valueItem);
    setItem(row, ValueColumn, valueItem);
}

void NameValueGrid::ApplyReadOnly(QTableWidgetItem *valueItem) const
{
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (!FReadOnly)
        flags |= Qt::ItemIsEditable;
    valueItem->setFlags(flags);
}

void NameValueGrid::ValueChanged(QTableWidgetItem *item)
{
    if (!FReplacingRows && item->column() == ValueColumn)
        emit StringsChange();
}

} // namespace zkt::ui
