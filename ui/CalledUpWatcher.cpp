/*
 * Filters the events of the watched widgets and turns three ways of leaving the called-up control
 * into signals: focus lost, double click, closing key. It leaves hiding the control to whoever
 * connects.
 */
#include "ui/CalledUpWatcher.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QWidget>

namespace zkt::ui {

// The control is also the QObject parent, so the watcher is deleted with it.
CalledUpWatcher::CalledUpWatcher(QWidget *control, std::initializer_list<QWidget *> watched)
    : QObject(control), FControl(control)
{
    for (QWidget *widget : watched)
        widget->installEventFilter(this);
}

bool CalledUpWatcher::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::FocusOut: {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason)
            break;
        // By now the application names the widget that took the focus.
        const QWidget *now = QApplication::focusWidget();
        // With no focus widget, now is null, isAncestorOf gives false and the loss is still
        // reported.
        if (now != FControl && !FControl->isAncestorOf(now))
            emit FocusLost(reason);
        break;
    }
    case QEvent::MouseButtonDblClick:
        emit DoubleClicked();
        // True stops the event here, so the widget does not also act on it.
        return true;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            emit KeyClose(key != Qt::Key_Escape);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace zkt::ui
