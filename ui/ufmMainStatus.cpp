// The status bar's panels: the message panel, where an operation says how it
// is going or how it ended, and the exchange panel, which tells what the last
// call of a send or a ping was.

#include "ui/ufmMain.h"

#include "ui/Captions.h"
#include "ui/QtText.h"

#include <QLabel>
#include <QStatusBar>

#include <utility>

namespace zkt::ui {

QString TfmMain::StatusText(int panel) const
{
    return FStatusPanels.at(static_cast<std::size_t>(panel))->text();
}

void TfmMain::SetStatusText(int panel, const QString &text)
{
    QLabel *label = FStatusPanels.at(static_cast<std::size_t>(panel));
    label->setText(text);
    // A narrow panel may cut its text: the whole of it shows on hovering.
    label->setToolTip(text);
}

void TfmMain::ShowCallProgress(std::string_view text)
{
    SetStatusText(StatusMessagePanel, ToQString(text));
    stbMain->repaint();
}

void TfmMain::ClearExchangePanel()
{
    SetStatusText(ExchangePanel, {});
}

void TfmMain::ShowExchangeText(const QString &text)
{
    // Demo mode answers the direct road's sends only; whatever else calls a
    // server does so for real, and the user should not take it for a demo.
    SetStatusText(ExchangePanel, IsDemoMode(FArguments) ? QString(NotDemoText).arg(text) : text);
}

void TfmMain::ShowDemoAnswer()
{
    SetStatusText(ExchangePanel, DemoAnswerText);
}

void TfmMain::ReportUnloggedSuccess(const std::string &reason)
{
    const QString shown = StatusText(ExchangePanel);
    SetStatusText(ExchangePanel,
                  shown.isEmpty() ? QString(NotLoggedText) : shown + ", " + NotLoggedText);
    FStatusPanels[ExchangePanel]->setToolTip(ToQString(reason));
    // Once a run: a log that refuses one entry refuses the next ones too.
    if (!std::exchange(FUnloggedSuccessReported, true))
        FHooks.ShowMessage(QString(SuccessNotLoggedText).arg(ToQString(reason)), ApplicationTitle);
}

} // namespace zkt::ui
