#pragma once

#include <QChar>

#include <vector>

class QAbstractButton;
class QWidget;

namespace zkt::ui {

// Gives a button the Alt+letter mnemonic of the first occurrence of the
// letter, in any case, in its caption; the caption reads as before.
void SetMnemonic(QAbstractButton *button, QChar letter);

// Tab goes through the widgets in this order. Hidden and disabled ones are
// passed over, so one chain can hold the controls of every tab.
void SetTabChain(const std::vector<QWidget *> &widgets);

} // namespace zkt::ui
