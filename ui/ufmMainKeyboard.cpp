// The window by keyboard: the buttons' mnemonics, Ctrl+Enter for "Elküld",
// and the order Tab takes through the controls of every tab.

#include "core/Error.h"
#include "ui/CheckedDatePicker.h"
#include "ui/KeyboardSetup.h"
#include "ui/NameValueGrid.h"
#include "ui/ufmMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeWidget>

namespace zkt::ui {

void TfmMain::SetUpKeyboard()
{
    // No two controls that show together share a letter: the two "Ping"s
    // never show at once, and the paging buttons only on the query tab.
    const std::pair<QAbstractButton *, QChar> mnemonics[] = {
        {btnSend, 'E'},
        {btnKosarixClientPing, 'P'},
        {btnMWAccessPing, 'P'},
        {btnLoadWebInput, 'U'},
        {btnGenerateSignature, 'D'},
        {btnTranDataOutputPrev, '<'},
        {btnTranDataOutputNext, '>'},
        {rdbCallMWAccess, 'M'},
        {rdbCallKosarixService, 'K'},
    };
    for (const auto &[button, letter] : mnemonics)
        SetMnemonic(button, letter);

    // From anywhere in the window, a cell editor or a pane included: the
    // grids hold every keystroke already, so nothing typed is left behind.
    for (const QKeySequence &keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (btnSend->isEnabled())
                btnSend->click();
        });
    }

    // The message lists hold a few codes to read, nothing to do: no Tab stop.
    for (const TabControls &tab : FTabs)
        tab.Messages->setFocusPolicy(Qt::ClickFocus);

    // One chain for all six tabs; only the active tab's controls show, so Tab
    // goes: the inputs, "Elküld", the answer side (paging before the grid),
    // the address row, the signature row, the tab strip, the inner page strip.
    // Looked for in the page that holds them: the whole window is a long walk.
    const auto named = [](const QWidget *page, const QString &name) {
        auto *widget = page->findChild<QWidget *>(name);
        if (!widget)
            throw Error("The window has no control " + name.toStdString() + ".");
        return widget;
    };
    // A tab widget would take Tab's focus for its strip wherever it sits in
    // the chain: the strips themselves are the stops. (A widget hands its
    // policy on to its focus proxy, the strip, which gets its own back.)
    std::vector<QTabWidget *> tabWidgets{pgcKosarixTranzakciok};
    for (const TabControls &tab : FTabs)
        tabWidgets.push_back(tab.Pages);
    for (QTabWidget *tabs : tabWidgets) {
        tabs->setFocusPolicy(Qt::NoFocus);
        tabs->tabBar()->setFocusPolicy(Qt::TabFocus);
    }
    std::vector<QWidget *> chain;
    std::vector<QWidget *> answerSide;
    for (int index = 0; index < pgcKosarixTranzakciok->count(); ++index) {
        const int kind = pgcKosarixTranzakciok->widget(index)->property("Tag").toInt();
        const TabControls &tab = FTabs[static_cast<std::size_t>(kind)];
        chain.push_back(tab.Pages->tabBar());
        chain.push_back(tab.Input);
        // The called-up controls sit over the grid and are left for it.
        if (kind == tkTransactionQuery)
            chain.insert(chain.end(),
                         {pckIdoszakElejeNap->CheckBox(), pckIdoszakElejeNap->Editor(),
                          pckIdoszakElejeOra, pckIdoszakVegeNap->CheckBox(),
                          pckIdoszakVegeNap->Editor(), pckIdoszakVegeOra, lstInditottTranzakciok});
        if (kind == tkPaymentClosing)
            chain.push_back(lstInditottKetlepcsosTranzakciok);
        if (kind == tkPaymentCrediting)
            chain.push_back(lstJovairhatoTranz);
        const struct {
            int page;
            QPlainTextEdit *left;
            QPlainTextEdit *right;
        } panePages[] = {{ipWfXml, tab.WfXmlInput, tab.WfXmlOutput},
                         {ipMWAccess, tab.SoapXmlInput, tab.SoapXmlOutput},
                         {ipKosarixService, tab.ServiceInput, tab.ServiceOutput}};
        for (const auto &[page, left, right] : panePages) {
            const QWidget *holder = tab.Pages->widget(page);
            const QString name = holder->objectName().mid(3);
            // A tab character in a pane would change what it shows.
            left->setTabChangesFocus(true);
            right->setTabChangesFocus(true);
            chain.insert(chain.end(), {named(holder, "chk" + name + "Formatted"), left, right,
                                       named(holder, "edt" + name + "Find")});
        }
        if (kind == tkTransactionQuery)
            answerSide.insert(answerSide.end(), {btnTranDataOutputPrev, btnTranDataOutputNext});
        // One stop: Tab leaves it rather than walking thirty answer rows.
        tab.Output->setTabKeyNavigation(false);
        answerSide.push_back(tab.Output);
    }
    chain.push_back(btnSend);
    chain.insert(chain.end(), answerSide.begin(), answerSide.end());
    chain.insert(chain.end(),
                 {rdbCallMWAccess, rdbCallKosarixService, edtShopClientUrl, edtMWAccessUrl,
                  btnKosarixClientPing, btnMWAccessPing, edtCustomerWebPage, chkAutoLoadWebInput,
                  btnLoadWebInput, cmbCertificaties, btnGenerateSignature});
    // Last, so that Tab comes round from it to the inner strip and the inputs.
    chain.push_back(pgcKosarixTranzakciok->tabBar());
    SetTabChain(chain);
}

} // namespace zkt::ui
