// The panes of the xml pages: the formatted view, the curl command of a SOAP
// request, and saving an exchange into files.

#include "ui/ufmMain.h"

#include "core/Error.h"
#include "core/Text.h"
#include "services/CurlCommand.h"
#include "ui/Captions.h"
#include "ui/QtText.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalBlocker>

#include <memory>

namespace zkt::ui {

namespace {

// Any one of the four texts is enough. The address does not count: alone it is nothing to save.
bool HoldsAnything(const Exchange &exchange)
{
    return !exchange.soapRequest.empty() || !exchange.soapResponse.empty() ||
           !exchange.startDocument.empty() || !exchange.answerDocument.empty();
}

} // namespace

// The formatted view is one setting for all panes, so the clicked box hands its state to every
// other box before the texts are redone. Sender must be a QCheckBox, as the cast does not check
// it.
void TfmMain::chkFormattedClick(QObject *Sender)
{
    const bool formatted = static_cast<QCheckBox *>(Sender)->isChecked();
    for (QCheckBox *box : FFormattedBoxes) {
        // Keeps the boxes set here from signalling a change of their own.
        const QSignalBlocker blocker(box);
        box->setChecked(formatted);
    }
    FHooks.SetWaitCursor(true);
    FPaneTexts.SetFormatted(formatted);
    FHooks.SetWaitCursor(false);
}

// Sender has to be a pane or a widget holding one, or ExchangePlaceOf throws before anything is
// copied.
void TfmMain::mnuCopyAsCurlClick(QObject *Sender)
{
    const ExchangePlace place = ExchangePlaceOf(Sender);
    const Exchange &exchange = ShownExchange(place.kind, place.direct);
    if (exchange.soapRequest.empty()) {
        SetStatusText(StatusMessagePanel, NoRequestText);
        return;
    }
    try {
        // The clipboard holds text: bytes that are not UTF-8 would not come back as they went.
        if (!IsValidUtf8(exchange.soapRequest))
            throw Error("The request is not UTF-8 text, which the clipboard cannot carry byte "
                        "for byte: save it into a file with Mentés… instead.");
        FHooks.SetClipboardText(ToQString(CurlCommand(exchange.url, exchange.soapRequest)));
        SetStatusText(StatusMessagePanel, CurlCopiedText);
    } catch (const std::exception &failure) {
        ShowFailure(failure);
    }
}

// Tests the content before asking for a folder, so the user is not sent through a dialog for
// nothing.
void TfmMain::mnuSaveExchangeClick(QObject *Sender)
{
    const ExchangePlace place = ExchangePlaceOf(Sender);
    const Exchange &exchange = ShownExchange(place.kind, place.direct);
    if (!HoldsAnything(exchange)) {
        SetStatusText(StatusMessagePanel, NothingToSaveText);
        return;
    }
    const QString folder = FHooks.ChooseFolder(SaveFolderCaption);
    if (folder.isEmpty())
        return;
    try {
        SaveExchange(folder.toStdString(), exchange);
        SetStatusText(StatusMessagePanel, QString(SavedText).arg(folder));
    } catch (const std::exception &failure) {
        OperationFailed(failure);
    }
}

// Extends the pane's standard menu, made anew for each opening. curl may be null, which leaves
// that entry out; save must be given.
void TfmMain::ShowPaneMenu(QPlainTextEdit *pane, const QPoint &at, QAction *curl, QAction *save)
{
    const ExchangePlace place = ExchangePlaceOf(pane);
    const Exchange &exchange = ShownExchange(place.kind, place.direct);
    const std::unique_ptr<QMenu> menu(pane->createStandardContextMenu(at));
    menu->addSeparator();
    if (curl) {
        // The same test as in mnuCopyAsCurlClick, so the entry is grey where the click would only
        // report that there is no request.
        curl->setEnabled(!exchange.soapRequest.empty());
        menu->addAction(curl);
    }
    save->setEnabled(HoldsAnything(exchange));
    // The menu does not take ownership of the added actions, so they outlive it and serve the next
    // opening.
    menu->addAction(save);
    // The position counts from the viewport, not from the pane's frame. exec returns once the menu
    // is closed, so it can be deleted after that.
    menu->exec(pane->viewport()->mapToGlobal(at));
}

// Finds the tab and road of a pane, or of a page by the first pane found inside it. A page holding
// ServiceInput gives that tab's kind with direct false.
TfmMain::ExchangePlace TfmMain::ExchangePlaceOf(const QObject *paneOrPage) const
{
    const auto *widget = qobject_cast<const QWidget *>(paneOrPage);
    for (const TabControls &tab : FTabs) {
        const std::pair<const QPlainTextEdit *, bool> panes[] = {
            {tab.WfXmlInput, true},    {tab.WfXmlOutput, true},   {tab.SoapXmlInput, true},
            {tab.SoapXmlOutput, true}, {tab.ServiceInput, false}, {tab.ServiceOutput, false},
        };
        // isAncestorOf is false for the widget itself, so a pane needs the comparison as well.
        for (const auto &[pane, direct] : panes)
            if (paneOrPage == pane || (widget && widget->isAncestorOf(pane)))
                return {tab.Kind, direct};
    }
    throw Error("No tab shows this pane.");
}

} // namespace zkt::ui
