// The ellipsis buttons of the input rows: the identifier shortcut of the
// payment grids against zkt-sandbox, the started-transaction lists and the
// query period pickers, with real widgets offscreen and the focus moving as a
// user moves it.

#include "tests/SandboxSupport.h"
#include "tests/WindowTest.h"
#include "ui/CheckedDatePicker.h"
#include "ui/NameValueGrid.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace zkt::ui {
namespace {

using namespace windowtest;

class Pickers : public Window {
  protected:
    // Makes a row current (rows counted from the title row) and presses its
    // ellipsis button, as a user's click does.
    void PressEditButton(TTransactionKind kind, int row)
    {
        NameValueGrid *grid = Grid(kind);
        grid->setFocus();
        grid->setCurrentCell(row - 1, 1);
        const QModelIndex cell = grid->model()->index(row - 1, 1);
        if (!grid->indexWidget(cell))
            grid->edit(cell); // the same cell again: a click opens its editor
        QWidget *editor = grid->indexWidget(cell);
        ASSERT_NE(editor, nullptr);
        auto *button = editor->findChild<QToolButton *>("EditButton");
        ASSERT_NE(button, nullptr);
        button->click();
    }
    // Leaves a called-up control the way a click into the grid does.
    void LeaveFor(TTransactionKind kind) { Grid(kind)->setFocus(Qt::MouseFocusReason); }
    const QWidget *Focus() const { return QApplication::focusWidget(); }
    // Remembers payments as a send does, without one: ids in sending order.
    void RememberTwoStagePayments(const std::vector<std::string> &ids)
    {
        SelectTab("tabKxf2");
        Grid(tkTwoPartyPayment)->SetValue("ketlepcsos", "true");
        for (const std::string &id : ids) {
            Grid(tkTwoPartyPayment)->SetValue("tranz.azon", id);
            FWindow->RememberStartedPayment();
        }
    }
    static std::string Today() { return Text(QDate::currentDate().toString("yyyy.MM.dd")); }
};

struct ListCase {
    const char *tab;
    TTransactionKind kind;
    int row;
    const char *list;
};
const ListCase Lists[] = {
    {"tabTrLek", tkTransactionQuery, 2, "lstInditottTranzakciok"},
    {"tabKxfLezaras", tkPaymentClosing, 2, "lstInditottKetlepcsosTranzakciok"},
    {"tabFizJovairas", tkPaymentCrediting, 1, "lstJovairhatoTranz"},
};

TEST_F(Pickers, AnEmptyListIsNotCalledUp)
{
    OpenActive(WriteIni());
    // No query button before the first payment; the others are there and show nothing.
    EXPECT_FALSE(Grid(tkTransactionQuery)->HasEditButton(1));
    for (const ListCase &c : {Lists[1], Lists[2]}) {
        SelectTab(c.tab);
        PressEditButton(c.kind, c.row);
        EXPECT_FALSE(Visible(c.list)) << c.list;
        EXPECT_TRUE(Grid(c.kind)->isAncestorOf(Focus())) << c.list;
        EXPECT_EQ(Grid(c.kind)->Value("tranz.azon"), "") << c.list;
    }
}

TEST_F(Pickers, AListOpensUnderTheCellAndADoubleClickPicksItsEntry)
{
    OpenActive(WriteIni());
    RememberTwoStagePayments({"T1", "T2"});
    for (const ListCase &c : Lists) {
        SCOPED_TRACE(c.list);
        SelectTab(c.tab);
        PressEditButton(c.kind, c.row);
        auto *list = Find<QTreeWidget>(c.list);
        ASSERT_TRUE(list->isVisible());
        EXPECT_EQ(Focus(), list);
        const QRect cell = Grid(c.kind)->ValueCellRect(c.row);
        const QPoint cellOnPage = Grid(c.kind)->mapTo(list->parentWidget(), cell.bottomLeft());
        EXPECT_EQ(list->y(), cellOnPage.y() + 1 + 2);

        QTreeWidgetItem *older = list->topLevelItem(1);
        ASSERT_EQ(Text(older->text(1)), "T1");
        // A double click's first press selects; QTest sends the double click alone.
        const QPoint where = list->visualItemRect(older).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, where);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, where);
        EXPECT_FALSE(list->isVisible());
        EXPECT_EQ(Grid(c.kind)->Value("tranz.azon"), "T1");
        EXPECT_TRUE(Grid(c.kind)->isAncestorOf(Focus()) || Focus() == Grid(c.kind));
        EXPECT_EQ(list->topLevelItemCount(), 2); // entries and selection stay
        EXPECT_TRUE(older->isSelected());
    }
}

// The list keeps its entries and its selection: called up again, the entry
// picked last is current and selected; with none selected, nothing is, the
// first Down lands on the newest entry, and leaving writes nothing.
TEST_F(Pickers, AListKeepsItsPickAndWritesOnlyASelectedEntry)
{
    OpenActive(WriteIni());
    SelectTab("tabKxfLezaras");
    NameValueGrid *grid = Grid(tkPaymentClosing);
    auto *list = Find<QTreeWidget>("lstInditottKetlepcsosTranzakciok");
    const auto callUp = [&] {
        grid->SetValue("tranz.azon", "typed");
        PressEditButton(tkPaymentClosing, 2);
        ASSERT_TRUE(list->isVisible());
    };
    const auto key = [&](Qt::Key key) { QTest::keyClick(list, key); };
    const auto leave = [&] { LeaveFor(tkPaymentClosing); };
    const auto current = [&] {
        const QTreeWidgetItem *item = list->currentItem();
        return item && item->isSelected() ? Text(item->text(1)) : std::string("none");
    };
    const struct {
        const char *name;
        std::function<void()> steps; // after the list is called up on "typed"
        const char *written;
        const char *currentWhenCalledUpAgain;
    } cases[] = {
        {"left with nothing selected", leave, "typed", "none"},
        {"first Down, Enter", [&] { key(Qt::Key_Down), key(Qt::Key_Return); }, "T2", "T2"},
        {"the older one picked", [&] { key(Qt::Key_Down), key(Qt::Key_Down), key(Qt::Key_Return); },
         "T1", "T1"},
        {"the pick kept, left at once", leave, "T1", "T1"},
        {"a newer payment keeps the pick",
         [&] {
             leave();
             RememberTwoStagePayments({"T3"});
             SelectTab("tabKxfLezaras");
         },
         "T1", "T1"},
        {"Escape writes nothing", [&] { key(Qt::Key_Up), key(Qt::Key_Escape); }, "typed", "T2"},
        {"a double click picks",
         [&] {
             const QPoint at = list->visualItemRect(list->topLevelItem(0)).center();
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
             QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
         },
         "T3", "T3"},
    };
    RememberTwoStagePayments({"T1", "T2"});
    SelectTab("tabKxfLezaras");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        callUp();
        c.steps();
        EXPECT_FALSE(list->isVisible());
        EXPECT_EQ(grid->Value("tranz.azon"), c.written);
        callUp();
        EXPECT_EQ(current(), c.currentWhenCalledUpAgain);
        key(Qt::Key_Escape);
    }
    EXPECT_EQ(list->topLevelItemCount(), 3);

    // Switching tabs takes the focus away as well.
    callUp();
    SelectTab("tabWf3");
    EXPECT_FALSE(list->isVisible());
}

TEST_F(Pickers, LeavingThePeriodPickersUnchangedWritesTodayFromMidnightToTheLastSecond)
{
    OpenActive(WriteIni());
    SelectTab("tabTrLek");
    NameValueGrid *grid = Grid(tkTransactionQuery);
    const struct {
        int row;
        const char *name;
        const char *day;
        const char *time;
        const char *value;
    } cases[] = {
        {3, "idoszakEleje", "pckIdoszakElejeNap", "pckIdoszakElejeOra", " 00:00:00"},
        {4, "idoszakVege", "pckIdoszakVegeNap", "pckIdoszakVegeOra", " 23:59:59"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.day);
        PressEditButton(tkTransactionQuery, c.row);
        auto *day = Find<CheckedDatePicker>(c.day);
        auto *time = Find<QTimeEdit>(c.time);
        ASSERT_TRUE(day->isVisible() && time->isVisible());
        EXPECT_EQ(Focus(), day->Editor());
        const QPoint cell = grid->mapTo(day->parentWidget(), grid->ValueCellRect(c.row).topLeft());
        EXPECT_EQ(day->y(), cell.y());
        EXPECT_EQ(time->y(), cell.y());
        EXPECT_LT(day->x(), time->x());
        EXPECT_EQ(grid->Value(c.name), "");

        // Tab goes through the date's sections on to its time: the pair stays.
        for (int section = 0; section < 3 && Focus() != time; ++section)
            QTest::keyClick(Focus() ? const_cast<QWidget *>(Focus()) : day->Editor(), Qt::Key_Tab);
        EXPECT_EQ(Focus(), time);
        EXPECT_TRUE(day->isVisible());
        LeaveFor(tkTransactionQuery);
        EXPECT_FALSE(day->isVisible() || time->isVisible());
        EXPECT_EQ(grid->Value(c.name), Today() + c.value);
    }
}

TEST_F(Pickers, TheTickAndTheTimeOfTheEndPairRewriteItsCell)
{
    OpenActive(WriteIni());
    SelectTab("tabTrLek");
    NameValueGrid *grid = Grid(tkTransactionQuery);
    auto *day = Find<CheckedDatePicker>("pckIdoszakVegeNap");
    auto *time = Find<QTimeEdit>("pckIdoszakVegeOra");
    PressEditButton(tkTransactionQuery, 4);

    // Space on the box clears the tick: no end, and no time to pick.
    day->CheckBox()->setFocus(Qt::BacktabFocusReason);
    QTest::keyClick(day->CheckBox(), Qt::Key_Space);
    EXPECT_FALSE(day->Checked());
    EXPECT_EQ(grid->Value("idoszakVege"), "");
    EXPECT_FALSE(time->isEnabled());
    EXPECT_TRUE(day->isVisible()); // the box is part of the date picker

    QTest::keyClick(day->CheckBox(), Qt::Key_Space);
    EXPECT_TRUE(time->isEnabled());
    EXPECT_EQ(grid->Value("idoszakVege"), Today() + " 23:59:59");

    // The time alone: same date, new time; a new date keeps the time.
    time->setTime(QTime(8, 5, 7));
    EXPECT_EQ(grid->Value("idoszakVege"), Today() + " 08:05:07");
    day->SetDateTime(QDateTime(QDate(2005, 1, 1), QTime(0, 0)));
    EXPECT_EQ(grid->Value("idoszakVege"), "2005.01.01 08:05:07");

    // Escape goes back to the grid; a typed value stays until the pickers are
    // left again, which overwrites it.
    QTest::keyClick(time, Qt::Key_Escape);
    EXPECT_FALSE(day->isVisible() || time->isVisible());
    EXPECT_TRUE(Focus() == grid || grid->isAncestorOf(Focus()));
    grid->SetValue("idoszakVege", "kézzel");
    PressEditButton(tkTransactionQuery, 4);
    EXPECT_EQ(day->DateTime().date(), QDate(2005, 1, 1));
    EXPECT_EQ(grid->Value("idoszakVege"), "kézzel");
    LeaveFor(tkTransactionQuery);
    EXPECT_EQ(grid->Value("idoszakVege"), "2005.01.01 08:05:07");
    EXPECT_EQ(grid->Value("idoszakEleje"), ""); // the other pair was never called up
}

TEST_F(Pickers, OnlyTheIdentifierRowRunsTheShortcut)
{
    OpenActive(WriteIni(Unreachable, Unreachable));
    SelectTab("tabWf3");
    NameValueGrid *grid = Grid(tkThreePartyPayment);
    grid->setCurrentCell(0, 1); // posId
    FWindow->lstWf3TranDataInputEditButtonClick(grid);
    EXPECT_TRUE(FMessages.empty());
    EXPECT_EQ(FWindow->Current()->Kind, tkThreePartyPayment);
    EXPECT_EQ(Grid(tkTransactionIdGeneration)->Value("posId"), "#02299991");
}

struct ShortcutCase {
    const char *tab;
    TTransactionKind kind;
    bool direct;
};
const ShortcutCase Shortcuts[] = {
    {"tabWf3", tkThreePartyPayment, false},
    {"tabWf3", tkThreePartyPayment, true},
    {"tabKxf2", tkTwoPartyPayment, false},
    {"tabKxf2", tkTwoPartyPayment, true},
};

TEST_F(Pickers, TheIdentifierShortcutFetchesANewIdentifierByEitherRoad)
{
    const auto sandbox = test::StartSandbox(test::SandboxTestOptions());
    for (const ShortcutCase &c : Shortcuts) {
        SCOPED_TRACE(std::string(c.tab) + (c.direct ? " direct" : " indirect"));
        std::filesystem::remove(LogPath());
        OpenActive(WriteFile("ZAMKosarixTool.ini", sandbox->IniText()));
        SelectDirect(c.direct);
        Grid(tkTransactionIdGeneration)->SetValue("posId", "other");
        SelectTab(c.tab);
        Grid(c.kind)->SetValue("tranz.azon", "old");
        PressEditButton(c.kind, 2);

        ASSERT_TRUE(FMessages.empty()) << FMessages[0].text;
        const std::string id = Grid(c.kind)->Value("tranz.azon");
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9]{18}"))) << id;
        EXPECT_EQ(FWindow->Tab(tkTransactionIdGeneration).Output->Value("tranz.azon"), id);
        EXPECT_EQ(Grid(tkTransactionIdGeneration)->Value("posId"), "#02299991");
        EXPECT_EQ(Find<QTabWidget>("pgcKosarixTranzakciok")->currentWidget(), Find<QWidget>(c.tab));
        EXPECT_EQ(FWindow->Current()->Kind, c.kind);
        // The send ran as the identifier generation's: no payment page, no list entry.
        EXPECT_TRUE(FClipboard.empty());
        EXPECT_TRUE(FStarted.empty());
        EXPECT_EQ(Find<QTreeWidget>("lstInditottTranzakciok")->topLevelItemCount(), 0);
        EXPECT_EQ(std::filesystem::exists(LogPath()), c.direct);
        FWindow.reset();
    }
}

TEST_F(Pickers, AFailedIdentifierGenerationCopiesBackWhatItsAnswerGridHolds)
{
    // Direct sends empty the answer grid first; the merchant road leaves it.
    for (const ShortcutCase &c : Shortcuts) {
        SCOPED_TRACE(std::string(c.tab) + (c.direct ? " direct" : " indirect"));
        FMessages.clear();
        OpenActive(WriteIni(Unreachable, Unreachable));
        SelectDirect(c.direct);
        FWindow->Tab(tkTransactionIdGeneration).Output->SetValue("tranz.azon", "earlier");
        SelectTab(c.tab);
        Grid(c.kind)->SetValue("tranz.azon", "old");
        PressEditButton(c.kind, 2);

        ASSERT_EQ(FMessages.size(), 1u);
        EXPECT_EQ(FMessages[0].caption, "Hiba!");
        EXPECT_EQ(Grid(c.kind)->Value("tranz.azon"), c.direct ? "" : "earlier");
        EXPECT_EQ(FWindow->Current()->Kind, c.kind);
        FWindow.reset();
    }
}

} // namespace
} // namespace zkt::ui
