#pragma once

#include <QDateTime>
#include <QWidget>

class QCheckBox;
class QDateTimeEdit;

namespace zkt::ui {

// A date picker with a check box in front of it. It holds a whole moment but
// shows only the date; an unticked box means "no date".
class CheckedDatePicker : public QWidget {
    Q_OBJECT

  public:
    CheckedDatePicker(const QString &displayFormat, QWidget *parent = nullptr);

    bool Checked() const;
    void SetChecked(bool checked);
    QDateTime DateTime() const;
    void SetDateTime(const QDateTime &moment);

    QCheckBox *CheckBox() const { return FCheckBox; }
    QDateTimeEdit *Editor() const { return FEditor; }

  signals:
    // The moment changed, or the box was ticked or cleared.
    void Change();

  private:
    QCheckBox *FCheckBox;
    QDateTimeEdit *FEditor;
};

} // namespace zkt::ui
