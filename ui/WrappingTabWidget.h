#pragma once

#include <QTabWidget>

namespace zkt::ui {

// A tab widget whose captions break into two lines, each at the blank that
// balances them, when the one-line captions do not fit its width: every tab
// stays in view without scrolling while two lines fit. The captions
// themselves (tabText) never change.
class WrappingTabWidget : public QTabWidget {
    Q_OBJECT

  public:
    explicit WrappingTabWidget(QWidget *parent = nullptr);
    bool Wrapped() const;

  protected:
    void resizeEvent(QResizeEvent *event) override;
};

// A caption in two lines at the blank that keeps the longer line shortest;
// a caption without a blank stays one line.
QString TwoLineCaption(const QString &caption);

} // namespace zkt::ui
