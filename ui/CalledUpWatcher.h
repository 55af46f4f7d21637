#pragma once

#include <QObject>

#include <initializer_list>

class QWidget;

namespace zkt::ui {

// Watches a control that a row's ellipsis button calls up over a grid (a list
// of started transactions, a date or time picker) for the ways of leaving it.
class CalledUpWatcher : public QObject {
    Q_OBJECT

  public:
    // Watches the given widgets, which make up the control; the focus moving
    // among them, or anywhere inside the control, is not leaving it.
    CalledUpWatcher(QWidget *control, std::initializer_list<QWidget *> watched);

  signals:
    // The focus went to a widget outside the control, or to none. A popup of
    // the control's own (a calendar) or the window going inactive is no loss.
    void FocusLost(Qt::FocusReason reason);
    void DoubleClicked();
    // Enter (accept) or Escape (not accept) was pressed in the control.
    void KeyClose(bool accept);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    QWidget *FControl;
};

} // namespace zkt::ui
