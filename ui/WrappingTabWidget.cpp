/*
 * Switches tab captions between one and two lines as the width changes. Each resize hands the new
 * width to the bar, where FitWidth sets the flag that both the size hint and the painted text
 * follow.
 */
#include "ui/WrappingTabWidget.h"

#include <QResizeEvent>
#include <QStyleOptionTab>
#include <QTabBar>

#include <algorithm>

namespace zkt::ui {

namespace {

class WrappingTabBar : public QTabBar {
  public:
    bool Wrapped() const { return FWrapped; }

    void FitWidth(int width)
    {
        int oneLine = 0;
        // The base class hint is called by name to get one-line widths even while wrapped; the
        // override would give the narrower ones and the bar could flip back.
        for (int index = 0; index < count(); ++index)
            oneLine += QTabBar::tabSizeHint(index).width();
        const bool wrapped = oneLine > width;
        if (wrapped == FWrapped)
            return;
        FWrapped = wrapped;
        // Setting a caption again is what makes the bar measure its tabs anew.
        for (int index = 0; index < count(); ++index)
            setTabText(index, tabText(index));
    }

  protected:
    QSize tabSizeHint(int index) const override
    {
        const QSize oneLine = QTabBar::tabSizeHint(index);
        if (!FWrapped)
            return oneLine;
        const QString caption = tabText(index);
        const QSize text = fontMetrics().size(Qt::TextShowMnemonic, caption);
        const QSize wrapped = fontMetrics().size(Qt::TextShowMnemonic, TwoLineCaption(caption));
        // Only the text's difference is added, which keeps the style's padding: a 120x30 tab whose
        // text goes from 90x16 to 50x32 becomes 80x46.
        return oneLine + (wrapped - text);
    }

    void initStyleOption(QStyleOptionTab *option, int index) const override
    {
        QTabBar::initStyleOption(option, index);
        if (FWrapped)
            option->text = TwoLineCaption(tabText(index));
    }

  private:
    bool FWrapped = false;
};

} // namespace

QString TwoLineCaption(const QString &caption)
{
    qsizetype best = -1;
    // "Find next match" has blanks at 4 and 9, whose longer lines are 10 and 9 characters, so it
    // breaks at 9. On a tie the earlier blank stays.
    for (qsizetype at = caption.indexOf(' '); at >= 0; at = caption.indexOf(' ', at + 1))
        if (best < 0 ||
            std::max(at, caption.size() - at - 1) < std::max(best, caption.size() - best - 1))
            best = at;
    if (best < 0)
        return caption;
    QString wrapped = caption;
    wrapped[best] = '\n';
    return wrapped;
}

WrappingTabWidget::WrappingTabWidget(QWidget *parent) : QTabWidget(parent)
{
    // Done in the constructor because QTabWidget wants its bar set before any tab is added; the
    // static casts below rely on this type.
    setTabBar(new WrappingTabBar);
}

bool WrappingTabWidget::Wrapped() const
{
    return static_cast<const WrappingTabBar *>(tabBar())->Wrapped();
}

void WrappingTabWidget::resizeEvent(QResizeEvent *event)
{
    // Decided before the base class lays the bar out for the new width.
    static_cast<WrappingTabBar *>(tabBar())->FitWidth(event->size().width());
    QTabWidget::resizeEvent(event);
}

} // namespace zkt::ui
