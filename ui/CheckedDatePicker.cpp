#include "ui/CheckedDatePicker.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QHBoxLayout>

namespace zkt::ui {

CheckedDatePicker::CheckedDatePicker(const QString &displayFormat, QWidget *parent)
    : QWidget(parent), FCheckBox(new QCheckBox(this)), FEditor(new QDateTimeEdit(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(FCheckBox);
    layout->addWidget(FEditor, 1);
    FEditor->setDisplayFormat(displayFormat);
    FEditor->setCalendarPopup(true);
    // Space toggles the box, Tab goes on to the date; the picker's focus goes
    // to the date while there is one to edit, to the box otherwise.
    setFocusProxy(FEditor);
    setTabOrder(FCheckBox, FEditor);

    connect(FCheckBox, &QCheckBox::toggled, this, [this](bool checked) {
        FEditor->setEnabled(checked);
        setFocusProxy(checked ? static_cast<QWidget *>(FEditor) : FCheckBox);
        emit Change();
    });
    connect(FEditor, &QDateTimeEdit::dateTimeChanged, this, &CheckedDatePicker::Change);
}

bool CheckedDatePicker::Checked() const
{
    return FCheckBox->isChecked();
}

void CheckedDatePicker::SetChecked(bool checked)
{
    FCheckBox->setChecked(checked);
}

QDateTime CheckedDatePicker::DateTime() const
{
    return FEditor->dateTime();
}

void CheckedDatePicker::SetDateTime(const QDateTime &moment)
{
    FEditor->setDateTime(moment);
}

} // namespace zkt::ui
