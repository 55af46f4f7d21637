// The window by keyboard and at a glance: mnemonics and Ctrl+Enter, the Tab
// order, the keys of a cell editor, where the focus goes after the "…"
// buttons, the status text of a new call, and the layout at the minimum size;
// real widgets offscreen, driven by key clicks to the focused widget.

#include "tests/WindowTest.h"
#include "ui/CheckedDatePicker.h"
#include "ui/NameValueGrid.h"
#include "ui/WrappingTabWidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

namespace zkt::ui {
namespace {

using namespace windowtest;

class Keyboard : public Window {
  protected:
    static QWidget *Focus() { return QApplication::focusWidget(); }
    // Keys as the keyboard gives them: to the widget that has the focus.
    static void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        ASSERT_NE(Focus(), nullptr);
        QTest::keyClick(Focus(), key, modifiers);
    }
    static void Type(const char *text)
    {
        ASSERT_NE(Focus(), nullptr);
        QTest::keyClicks(Focus(), QString::fromUtf8(text));
    }
    // The value editor of a row (0 = first row below the titles) with the focus.
    void EnterCell(TTransactionKind kind, int dataRow)
    {
        NameValueGrid *grid = Grid(kind);
        grid->setFocus();
        grid->setCurrentCell(dataRow, 1);
        grid->EditCurrentValue();
        ASSERT_TRUE(grid->isAncestorOf(Focus()));
    }
    // The control a focused widget belongs to: its own name, its grid's for a
    // cell editor, its tab widget's for a tab strip.
    static std::string StopName(const QWidget *widget)
    {
        for (const QWidget *w = widget; w; w = w->parentWidget()) {
            if (qobject_cast<const QTabBar *>(w))
                return Text(w->parentWidget()->objectName()) + ".tabs";
            if (!w->objectName().isEmpty() && !w->objectName().startsWith("qt_"))
                return Text(w->objectName());
        }
        return "?";
    }
    // The stops Tab takes from the focused control round to it again; a grid's
    // values count as one stop.
    static std::vector<std::string> TabRound()
    {
        std::vector<std::string> stops{StopName(Focus())};
        for (int press = 0; press < 80; ++press) {
            Press(Qt::Key_Tab);
            const std::string stop = StopName(Focus());
            if (stop == stops.front() && stops.size() > 1)
                break;
            if (stop != stops.back())
                stops.push_back(stop);
        }
        return stops;
    }
};

TEST_F(Keyboard, AltEAndCtrlEnterSendFromACellOrAPaneAndTypeNothing)
{
    const struct {
        const char *name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool fromPane;
    } cases[] = {
        {"Alt+E", Qt::Key_E, Qt::AltModifier, false},
        {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, false},
        {"Ctrl+Enter on the keypad", Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier,
         false},
        {"Ctrl+Return in a SOAP pane", Qt::Key_Return, Qt::ControlModifier, true},
    };
    OpenActive(WriteIni(Unreachable));
    const TabControls &tab = FWindow->Tab(tkTransactionIdGeneration);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FMessages.clear();
        if (c.fromPane) {
            tab.Pages->setCurrentIndex(ipKosarixService);
            tab.ServiceInput->setFocus();
        } else {
            tab.Pages->setCurrentIndex(ipData);
            EnterCell(tkTransactionIdGeneration, 0);
        }
        Press(c.key, c.modifiers);
        // The merchant server cannot be reached: the send says so in its box.
        QTRY_COMPARE(FMessages.size(), std::size_t{1});
        EXPECT_EQ(FMessages[0].caption, "Hiba!");
        EXPECT_EQ(tab.Input->Value("posId"), "#02299991");
    }
}

// Three-party cells of each kind: plain, with a drop-down list, with a "…" button.
const struct CellCase {
    int row;
    const char *name;
    const char *value;
} ThreePartyCells[] = {{0, "posId", "#02299991"}, {5, "nyelvkod", "hu"}, {1, "tranz.azon", ""}};

TEST_F(Keyboard, AltWithALetterTypesIntoNoCell)
{
    OpenActive(WriteIni());
    SelectTab("tabWf3");
    for (const CellCase &cell : ThreePartyCells) {
        SCOPED_TRACE(cell.name);
        EnterCell(tkThreePartyPayment, cell.row);
        for (Qt::Key key : {Qt::Key_X, Qt::Key_Q, Qt::Key_7})
            Press(key, Qt::AltModifier);
        EXPECT_EQ(Grid(tkThreePartyPayment)->Value(cell.name), cell.value);
    }
    EXPECT_TRUE(FMessages.empty());
}

TEST_F(Keyboard, NoTwoButtonsThatShowTogetherShareAMnemonic)
{
    OpenActive(WriteIni());
    std::set<std::string> everyLetter;
    for (bool direct : {false, true}) {
        SelectDirect(direct);
        for (const TabCase &t : Tabs) {
            SelectTab(t.tab);
            std::map<std::string, std::string> shown; // mnemonic -> button
            for (QAbstractButton *button : FWindow->findChildren<QAbstractButton *>()) {
                const QKeySequence mnemonic = QKeySequence::mnemonic(button->text());
                if (mnemonic.isEmpty() || !button->isVisible())
                    continue;
                const std::string keys = Text(mnemonic.toString());
                EXPECT_TRUE(shown.emplace(keys, Text(button->objectName())).second)
                    << t.tab << ": " << keys << " on " << Text(button->objectName()) << " and "
                    << shown[keys];
                everyLetter.insert(keys);
            }
            EXPECT_EQ(shown["Alt+E"], "btnSend") << t.tab;
        }
    }
    EXPECT_EQ(everyLetter, (std::set<std::string>{"Alt+<", "Alt+>", "Alt+D", "Alt+E", "Alt+K",
                                                  "Alt+M", "Alt+P", "Alt+U"}));
}

TEST_F(Keyboard, TabGoesInputsSendAnswersAddressesSignatureOnTwoTabs)
{
    OpenActive(WriteIni());
    EnterCell(tkTransactionIdGeneration, 0);
    EXPECT_EQ(TabRound(),
              (std::vector<std::string>{"lstTrIdGenTranDataInput", "btnSend", "btnHistory",
                                        "lstTrIdGenTranDataOutput", "rdbCallMWAccess",
                                        "edtShopClientUrl", "btnKosarixClientPing",
                                        "pgcKosarixTranzakciok.tabs", "pgcTrIdGen.tabs"}));

    // Directly, on the query tab with records to page through.
    SelectDirect(true);
    SelectTab("tabTrLek");
    Find<QPushButton>("btnTranDataOutputPrev")->setEnabled(true);
    Find<QPushButton>("btnTranDataOutputNext")->setEnabled(true);
    EnterCell(tkTransactionQuery, 0);
    EXPECT_EQ(TabRound(),
              (std::vector<std::string>{
                  "lstTrLekTranDataInput", "btnSend", "btnHistory", "btnTranDataOutputPrev",
                  "btnTranDataOutputNext", "lstTrLekTranDataOutput", "rdbCallMWAccess",
                  "edtMWAccessUrl", "btnMWAccessPing", "cmbCertificaties", "btnGenerateSignature",
                  "pgcKosarixTranzakciok.tabs", "pgcTrLek.tabs"}));
}

TEST_F(Keyboard, TabWalksEveryInputValueAndLeavesThePanes)
{
    OpenActive(WriteIni());
    SelectTab("tabTrLek");
    NameValueGrid *grid = Grid(tkTransactionQuery);
    EnterCell(tkTransactionQuery, 0);
    for (int row = 1; row < grid->rowCount(); ++row) {
        Press(Qt::Key_Tab);
        EXPECT_EQ(grid->currentRow(), row);
        EXPECT_TRUE(grid->isAncestorOf(Focus())) << row;
    }
    Press(Qt::Key_Tab);
    EXPECT_EQ(StopName(Focus()), "btnSend");
    Press(Qt::Key_Backtab);
    EXPECT_TRUE(grid->isAncestorOf(Focus()));

    // Tab from pane to pane and out, the text as it was.
    const TabControls &tab = FWindow->Tab(tkTransactionQuery);
    tab.Pages->setCurrentIndex(ipKosarixService);
    tab.ServiceInput->setPlainText("<a/>");
    tab.ServiceInput->setFocus();
    Press(Qt::Key_Tab);
    EXPECT_EQ(Focus(), tab.ServiceOutput);
    Press(Qt::Key_Tab);
    EXPECT_EQ(StopName(Focus()), "btnSend");
    EXPECT_EQ(Text(tab.ServiceInput->toPlainText()), "<a/>");
}

TEST_F(Keyboard, EscapePutsBackTheValueTheEditBeganWith)
{
    OpenActive(WriteIni());
    SelectTab("tabWf3");
    NameValueGrid *grid = Grid(tkThreePartyPayment);
    for (const CellCase &cell : ThreePartyCells) {
        SCOPED_TRACE(cell.name);
        EnterCell(tkThreePartyPayment, cell.row);
        Type("777");
        ASSERT_NE(grid->Value(cell.name), cell.value);
        Press(Qt::Key_Escape);
        EXPECT_EQ(grid->Value(cell.name), cell.value);
        // The editor stays, its text selected: typing now replaces the value.
        EXPECT_TRUE(grid->isAncestorOf(Focus()));
        Type("9");
        EXPECT_EQ(grid->Value(cell.name), "9");
        Press(Qt::Key_Escape);
        EXPECT_EQ(grid->Value(cell.name), cell.value);
    }
    // The payment page address follows the value back.
    EXPECT_EQ(Text(Find<QLineEdit>("edtCustomerWebPage")->text()).find("777"), std::string::npos);
}

// A click on a value cell and keys right after it, as a quick typist gives
// them: every key lands in the cell, from whatever state the cell was in. The
// keys go one by one to the widget that has the focus when each arrives.
TEST_F(Keyboard, AClickOnAValueAndKeysAtOnceKeepEveryKey)
{
    OpenActive(WriteIni());
    SelectTab("tabKxf2");
    NameValueGrid *grid = Grid(tkTwoPartyPayment);
    const std::string amount = grid->Value("osszeg");
    int row = 0;
    while (Text(grid->item(row, 0)->text()) != "osszeg")
        ++row;
    const auto leaveGrid = [this] { Find<QPushButton>("btnSend")->setFocus(); };
    const struct {
        const char *state;
        std::function<void()> before;
        std::string value; // "7777" typed after the click
    } cases[] = {
        {"not current, grid without focus", [&] { grid->setCurrentCell(0, 1), leaveGrid(); },
         "7777"},
        {"another row current, its editor open", [&] { EnterCell(tkTwoPartyPayment, row - 1); },
         "7777"},
        // The click lands in the editor, its caret after the value.
        {"current, editor open", [&] { EnterCell(tkTwoPartyPayment, row); }, amount + "7777"},
        {"current, editor closed by leaving the grid",
         [&] { EnterCell(tkTwoPartyPayment, row), leaveGrid(); }, "7777"},
        {"current, editor closed by Enter",
         [&] { EnterCell(tkTwoPartyPayment, row), Press(Qt::Key_Return); }, "7777"},
        {"after Escape",
         [&] { EnterCell(tkTwoPartyPayment, row), Type("1"), Press(Qt::Key_Escape); },
         amount + "7777"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        grid->SetValue("osszeg", amount);
        c.before();
        // The user's hand moves in between: what the window does next happens first.
        QTest::qWait(20);
        // The click goes to what lies there: an open editor covers its cell.
        const QPoint cell = grid->visualRect(grid->model()->index(row, 1)).center();
        QWidget *under = grid->viewport()->childAt(cell);
        QWidget *target = under ? under : grid->viewport();
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(grid->viewport(), cell));
        for (const char key : std::string("7777"))
            QTest::keyClick(Focus(), key);
        EXPECT_EQ(grid->Value("osszeg"), c.value);
        EXPECT_EQ(grid->currentRow(), row);
    }
}

TEST_F(Keyboard, TypingOverAPickListCellReplacesIt)
{
    OpenActive(WriteIni());
    SelectTab("tabWf3");
    NameValueGrid *grid = Grid(tkThreePartyPayment);
    ASSERT_EQ(Text(grid->item(5, 0)->text()), "nyelvkod");
    ASSERT_FALSE(grid->PickList(5).empty());
    EnterCell(tkThreePartyPayment, 4);
    Press(Qt::Key_Tab); // into "nyelvkod" as a user comes to it
    EXPECT_EQ(grid->currentRow(), 5);
    Type("en");
    EXPECT_EQ(grid->Value("nyelvkod"), "en");
}

TEST_F(Keyboard, TheFocusComesBackToTheRowAfterTheIdentifierButton)
{
    OpenActive(WriteIni(Unreachable));
    SelectTab("tabWf3");
    NameValueGrid *grid = Grid(tkThreePartyPayment);
    EnterCell(tkThreePartyPayment, 1);
    grid->indexWidget(grid->currentIndex())->findChild<QToolButton *>("EditButton")->click();
    EXPECT_EQ(FMessages.size(), 1u); // the identifier generation could not reach its server
    EXPECT_EQ(FWindow->Current(), &FWindow->Tab(tkThreePartyPayment));
    EXPECT_TRUE(grid->isAncestorOf(Focus()));
    EXPECT_EQ(grid->currentRow(), 1);
}

TEST_F(Keyboard, TabOutOfThePeriodPickersGoesOnToTheNextRowShiftTabBackToItsOwn)
{
    OpenActive(WriteIni());
    SelectTab("tabTrLek");
    NameValueGrid *grid = Grid(tkTransactionQuery);
    auto *day = Find<CheckedDatePicker>("pckIdoszakElejeNap");
    auto *time = Find<QTimeEdit>("pckIdoszakElejeOra");
    auto callUp = [&] {
        EnterCell(tkTransactionQuery, 2); // "idoszakEleje"
        FWindow->lstTrLekTranDataInputEditButtonClick(grid);
        ASSERT_TRUE(day->isVisible());
    };

    callUp();
    time->setFocus(Qt::TabFocusReason);
    // Tab goes through the time's sections first.
    for (int press = 0; press < 4 && Focus() == time; ++press)
        Press(Qt::Key_Tab);
    EXPECT_FALSE(day->isVisible() || time->isVisible());
    EXPECT_TRUE(grid->isAncestorOf(Focus()));
    EXPECT_EQ(grid->currentRow(), 3);
    EXPECT_NE(grid->Value("idoszakEleje"), ""); // leaving wrote the pair's moment

    callUp();
    day->CheckBox()->setFocus(Qt::BacktabFocusReason);
    Press(Qt::Key_Backtab);
    EXPECT_FALSE(day->isVisible());
    EXPECT_TRUE(grid->isAncestorOf(Focus()));
    EXPECT_EQ(grid->currentRow(), 2);
}

TEST_F(Keyboard, AStartedListsFirstDownIsItsNewestEntryAndTabGoesOnToTheNextRow)
{
    OpenActive(WriteIni());
    SelectTab("tabKxf2");
    for (const char *id : {"T1", "T2"}) {
        Grid(tkTwoPartyPayment)->SetValue("tranz.azon", id);
        FWindow->RememberStartedPayment();
    }
    SelectTab("tabTrLek");
    NameValueGrid *grid = Grid(tkTransactionQuery);
    auto *list = Find<QTreeWidget>("lstInditottTranzakciok");
    auto callUp = [&] {
        EnterCell(tkTransactionQuery, 1); // "tranz.azon"
        FWindow->lstTrLekTranDataInputEditButtonClick(grid);
        ASSERT_EQ(Focus(), list);
    };

    callUp();
    EXPECT_EQ(list->currentItem(), nullptr);
    Press(Qt::Key_Down);
    Press(Qt::Key_Down);
    Press(Qt::Key_Return);
    EXPECT_EQ(grid->Value("tranz.azon"), "T1");

    // The pick is kept: Tab leaves the list with it.
    callUp();
    EXPECT_EQ(Text(list->currentItem()->text(1)), "T1");
    grid->SetValue("tranz.azon", "typed");
    Press(Qt::Key_Tab);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(grid->Value("tranz.azon"), "T1");
    EXPECT_TRUE(grid->isAncestorOf(Focus()));
    EXPECT_EQ(grid->currentRow(), 2);
}

TEST_F(Keyboard, TheTabsStayPutAndInViewAndTheNamesGiveWay)
{
    TfmMain &window = OpenActive(WriteIni());
    auto *tabs = Find<WrappingTabWidget>("pgcKosarixTranzakciok");
    QTabBar *bar = tabs->tabBar();
    const auto settle = [&](QSize size) {
        window.resize(size);
        QApplication::processEvents();
    };
    const auto barTop = [&] { return bar->mapTo(&window, QPoint(0, 0)).y(); };

    settle(window.minimumSize());
    EXPECT_TRUE(tabs->Wrapped());
    for (int index = 0; index < bar->count(); ++index) {
        EXPECT_TRUE(bar->rect().contains(bar->tabRect(index))) << index;
        EXPECT_EQ(Text(bar->tabText(index)), Tabs[index].caption);
    }
    for (QToolButton *scroll : bar->findChildren<QToolButton *>())
        EXPECT_FALSE(scroll->isVisible());

    // The payment page row's place stays when another tab hides it.
    const int top = barTop();
    for (const TabCase &t : Tabs) {
        SelectTab(t.tab);
        QApplication::processEvents();
        EXPECT_EQ(barTop(), top) << t.tab;
    }

    // A narrow grid: the value column gets half; a wide one: the names their width.
    NameValueGrid *grid = Grid(tkThreePartyPayment);
    SelectTab("tabWf3");
    QApplication::processEvents();
    const int narrowNames = grid->columnWidth(0);
    EXPECT_LE(narrowNames, grid->viewport()->width() / 2);
    EXPECT_GE(narrowNames, 60);
    settle(QSize(1280, 800));
    EXPECT_FALSE(tabs->Wrapped());
    EXPECT_GT(grid->columnWidth(0), narrowNames);
    EXPECT_LT(grid->columnWidth(0), grid->viewport()->width() / 2);
    // A width the user drags the names to is kept.
    grid->horizontalHeader()->resizeSection(0, 150);
    settle(QSize(1100, 800));
    EXPECT_EQ(grid->columnWidth(0), 150);
}

TEST_F(Keyboard, CaptionsBreakAtTheBlankThatBalancesThem)
{
    const struct {
        const char *caption;
        const char *wrapped;
    } cases[] = {
        {"Tranz azon gen", "Tranz\nazon gen"},
        {"Háromszereplos fizetés", "Háromszereplos\nfizetés"},
        {"Tranzakció lekérdezés", "Tranzakció\nlekérdezés"},
        {"Adatok", "Adatok"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Text(TwoLineCaption(QString::fromUtf8(c.caption))), c.wrapped) << c.caption;
}

TEST_F(Keyboard, TheWindowShowsTheApplicationIcon)
{
    TfmMain &window = Open(WriteIni());
    const QList<QSize> sizes = window.windowIcon().availableSizes();
    for (int side : {16, 32, 48, 256})
        EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
}

} // namespace
} // namespace zkt::ui
