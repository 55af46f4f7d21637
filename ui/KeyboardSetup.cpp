/*
 * Gives controls their keyboard access, by writing a mnemonic into a button's caption and linking
 * widgets pairwise into a Tab order.
 */
#include "ui/KeyboardSetup.h"

#include "core/Error.h"

#include <QAbstractButton>

namespace zkt::ui {

void SetMnemonic(QAbstractButton *button, QChar letter)
{
    QString caption = button->text();
    const qsizetype at = caption.indexOf(letter, 0, Qt::CaseInsensitive);
    if (at < 0)
        throw Error("The caption \"" + caption.toStdString() + "\" has no letter " +
                    QString(letter).toStdString() + " for its mnemonic.");
    // The ampersand goes before the letter found: "Mentés" with 'e' becomes "M&entés".
    caption.insert(at, '&');
    button->setText(caption);
}

void SetTabChain(const std::vector<QWidget *> &widgets)
{
    for (std::size_t i = 1; i < widgets.size(); ++i)
        QWidget::setTabOrder(widgets[i - 1], widgets[i]);
}

} // namespace zkt::ui
