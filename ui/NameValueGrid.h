#pragma once

#include "core/NameValueList.h"

#include <QAbstractItemDelegate>
#include <QTableWidget>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zkt::ui {

// A grid of name=value rows under a title row with two column titles. Names
// are fixed; values are edited in place, the editor opening as soon as a
// value cell becomes current, is clicked or is tabbed to, so that no key
// typed right after a click is lost; Tab moves from value to value (with tab key
// navigation off, the grid is one stop that Tab leaves at once). A value cell
// offers a drop-down list when the pick-list callback gives its row values,
// and an ellipsis button on the rows that ask for one.
class NameValueGrid : public QTableWidget {
    Q_OBJECT

  public:
    using PickListCallback =
        std::function<void(std::string_view rowName, std::vector<std::string> &values)>;

    NameValueGrid(const QString &nameTitle, const QString &valueTitle, QWidget *parent = nullptr);

    // Replaces every row; StringsChange follows once.
    void SetStrings(const NameValueList &rows);
    NameValueList Strings() const;
    // The value of the first row of that name, any case; empty when there is none.
    std::string Value(std::string_view name) const;
    // Replaces the value of the first row of that name, or appends the row.
    void SetValue(std::string_view name, std::string_view value);
    // Writes rows over the grid in order: row i takes the value of line i, and
    // lines past the last row are appended. Names of existing rows stay.
    // StringsChange follows once when anything changed.
    void SetValues(const NameValueList &rows);

    void SetPickListCallback(PickListCallback callback) { FPickList = std::move(callback); }
    // The drop-down values of a row (0 = first row below the titles).
    std::vector<std::string> PickList(int dataRow) const;

    // Gives the rows of that name an ellipsis button in their value cell.
    void SetEditButton(std::string_view name);
    bool HasEditButton(int dataRow) const { return FEditButtonRows.contains(dataRow); }

    // Whole rows are selected and nothing can be edited.
    void SetReadOnly(bool readOnly);
    bool ReadOnly() const { return FReadOnly; }

    // The selected row, the title row counting as row 0; 0 when none is.
    int Row() const;
    // The value cell of a row counted as Row() counts, in this widget's coordinates.
    QRect ValueCellRect(int row) const;
    // The name of a row counted as Row() counts; empty for the title row or none.
    std::string RowName(int row) const;
    // Replaces the value of a row counted as Row() counts; no row, no change.
    void SetRowValue(int row, std::string_view value);
    // Gives the focus back to the editor of the current value.
    void EditCurrentValue();
    // As Tab from the current value: the next value's editor, or past the
    // last one the control after the grid.
    void EditNextValue();
    using QTableWidget::edit;

  signals:
    // Any change of a value, by the user (each keystroke) or by the program.
    void StringsChange();
    // The ellipsis button of the current row was pressed.
    void EditButtonClick();

  protected:
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
    void focusInEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

  private:
    int DataRowOfName(std::string_view name) const;
    void AppendRow(const QString &name, const QString &value);
    void ApplyReadOnly(QTableWidgetItem *valueItem) const;
    void ValueChanged(QTableWidgetItem *item);
    // The names take the width they want, or half of a narrow grid.
    void FitNameColumn();
    // The width the names want, from their texts.
    void MeasureNames();

    PickListCallback FPickList;
    std::set<int> FEditButtonRows;
    bool FReadOnly = false;
    bool FReplacingRows = false;
    // The widest name, or the width the user dragged the name column to.
    int FNameWidth = 100;
    bool FFittingNames = false;
    // Names set while the grid was hidden are measured when it shows: most
    // grids are on tabs that are not shown at start.
    bool FNamesMeasured = true;
};

} // namespace zkt::ui
