// The window with real widgets on Qt's offscreen platform, controls found by
// their design names; the desktop hooks record instead of blocking.

#include "core/CodePage.h"
#include "core/uTransformator.h"
#include "signature/uDigitalSignature.h"
#include "tests/LoopbackServer.h"
#include "tests/TestCertificateDatabase.h"
#include "tests/TestFiles.h"
#include "tests/WindowTest.h"
#include "ui/CheckedDatePicker.h"
#include "ui/NameValueGrid.h"
#include "ui/PaneTexts.h"
#include "ui/ufmMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

namespace zkt::ui {
namespace {

using namespace windowtest;
using test::LoopbackServer;
using test::TestCertificateDatabase;

// Each window test writes an ini file, opens a TfmMain on it through the Window fixture, drives it
// by tab changes, clicks, keys and grid values, and then compares the widgets with expected texts
// and states. What the window would show or start on the desktop is read back from the fixture's
// lists, such as FMessages, FCursor and FStarted, so loops that open several windows clear the
// lists they count. Pings adds a loopback server to that fixture, and Signing adds readers for the
// signed document in a pane, while Grid and PaneText need no window. The main function must choose
// the Qt platform before the application object exists, because every widget here depends on it.
const std::vector<std::string> DataAndService = {"Adatok", "KosarixService"};
// The pages offered in direct mode: the KosarixService page gives way to the transaction xml and
// the MWAccess page.
const std::vector<std::string> DataXmlMWAccess = {"Adatok", "Tranzakciós xml", "MWAccess"};
// The full set in page order. The crediting tab offers it in both modes, and the layout test uses
// it to check the caption of each page by index.
const std::vector<std::string> AllPages = {"Adatok", "Tranzakciós xml", "MWAccess",
                                           "KosarixService"};

TEST_F(Window, OpensWithTheDesignsLayoutNamesAndCaptions)
{
    // The ini file is present and readable here, so the check below that no box came up also
    // covers the reading of the configuration.
    TfmMain &window = Open(WriteIni());
    EXPECT_EQ(Text(window.windowTitle()), "ZAM Kosarix Tool 3.3");
    EXPECT_EQ(window.objectName(), "fmMain");
    EXPECT_EQ(window.size(), QSize(701, 600));
    EXPECT_EQ(window.minimumSize(), QSize(555, 600));
    EXPECT_EQ(Text(window.font().family()), "MS Sans Serif");
    EXPECT_EQ(window.font().pointSize(), 8);
    EXPECT_TRUE(FMessages.empty());

    auto *tabs = Find<QTabWidget>("pgcKosarixTranzakciok");
    ASSERT_EQ(tabs->count(), 6);
    for (int index = 0; index < 6; ++index) {
        // The table is in tab order, so one index serves both the design's tab and its expected
        // row. A tab moved in the window needs the same move in the table.
        const TabCase &c = Tabs[index];
        QWidget *sheet = tabs->widget(index);
        EXPECT_EQ(sheet->objectName(), c.tab);
        EXPECT_EQ(Text(tabs->tabText(index)), c.caption);
        // The sheet carries its transaction kind in the Tag property. The later check that
        // Tab(kind) leads back to this same sheet ties the two ways of finding a tab together.
        EXPECT_EQ(sheet->property("Tag").toInt(), c.kind) << c.tab;
        auto *pages = sheet->findChild<QTabWidget *>(c.pages);
        ASSERT_NE(pages, nullptr) << c.pages;
        const QString p = c.sheetPrefix;
        // The page names differ between tabs only in the prefix, so they are composed here. With
        // the prefix "Kxf2", for example, the first page would be "shtKxf2TranData".
        const QString sheets[] = {"sht" + p + "TranData", "sht" + p + "WfXml",
                                  "sht" + p + "MWAccess", "sht" + p + "KosarixService"};
        for (int page = 0; page < 4; ++page) {
            EXPECT_EQ(pages->widget(page)->objectName(), sheets[page]);
            EXPECT_EQ(Text(pages->tabText(page)), AllPages[page]);
        }
        EXPECT_EQ(pages->currentIndex(), 0) << c.tab;
        const TabControls &tab = window.Tab(c.kind);
        EXPECT_EQ(tab.Sheet, sheet);
        // The grids must open with exactly the default rows of their kind, in order, because the
        // whole list is compared and not just single values.
        EXPECT_EQ(tab.Input->Strings(), DefaultInputRows(c.kind)) << c.tab;
        EXPECT_EQ(tab.Output->Strings(), DefaultAnswerRows(c.kind)) << c.tab;
        EXPECT_EQ(Text(tab.Input->horizontalHeaderItem(0)->text()), "Indító paraméter név");
        EXPECT_EQ(Text(tab.Input->horizontalHeaderItem(1)->text()), "Érték");
        EXPECT_EQ(Text(tab.Output->horizontalHeaderItem(0)->text()), "Válasz adat név");
        EXPECT_EQ(Text(tab.Output->horizontalHeaderItem(1)->text()), "Érték");
        EXPECT_EQ(Text(tab.Messages->headerItem()->text(0)), "Válaszüzenet kód");
        EXPECT_EQ(tab.Messages->columnCount(), 1);
        // Only the three-party answer grid is read-only, and it selects whole rows.
        EXPECT_TRUE(tab.Output->ReadOnly()) << c.tab; // answers are to read, on every tab
        EXPECT_FALSE(tab.Input->ReadOnly());
        for (QPlainTextEdit *pane : {tab.WfXmlInput, tab.WfXmlOutput, tab.SoapXmlInput,
                                     tab.SoapXmlOutput, tab.ServiceInput, tab.ServiceOutput}) {
            EXPECT_EQ(Text(pane->font().family()), "Courier New");
            EXPECT_EQ(pane->lineWrapMode(), QPlainTextEdit::NoWrap);
            // Just the two transaction xml panes are read-only. The SOAP and service panes stay
            // editable, so their text can be changed by hand.
            EXPECT_EQ(pane->isReadOnly(), pane == tab.WfXmlInput || pane == tab.WfXmlOutput);
        }
    }
    EXPECT_EQ(window.Tab(tkThreePartyPayment).Output->selectionBehavior(),
              QAbstractItemView::SelectRows);

    // The names the other handlers address, in their places.
    const char *names[] = {"pnlTop",
                           "Label1",
                           "Bevel1",
                           "edtShopClientUrl",
                           "btnKosarixClientPing",
                           "edtMWAccessUrl",
                           "btnMWAccessPing",
                           "edtCustomerWebPage",
                           "chkAutoLoadWebInput",
                           "btnLoadWebInput",
                           "pnlBottom",
                           "cmbCertificaties",
                           "btnGenerateSignature",
                           "btnSend",
                           "stbMain",
                           "lstWf3TranDataInput",
                           "lstWf3TranDataOutput",
                           "lstKxf3Messages",
                           "lstWf3TranDataButtons",
                           "lstTrIdGenTranDataButtons",
                           "lstFizJovairasTranDataButtons",
                           "edtKxf3WfXmlInput",
                           "edtKxf3SoapXmlOutput",
                           "edtKxf3KosarixServiceInput",
                           "edtTrLekKosarixServiceOutput",
                           "lstKxfLezarasMessages",
                           "lstTrLekTranDataInput"};
    // The returned widgets are not used: the loop is there for the lookup by name and type alone.
    for (const char *name : names)
        Find<QWidget>(name);
    EXPECT_EQ(Text(Find<QLabel>("Label1")->text()), "Banki oldal elérése: ");
    EXPECT_EQ(Text(Find<QRadioButton>("rdbCallMWAccess")->text()), "közvetlen (&mwaccesspublic)");
    EXPECT_EQ(Find<QRadioButton>("rdbCallMWAccess")->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(Text(Find<QRadioButton>("rdbCallKosarixService")->text()),
              "&közvetett (KosarixService)");
    EXPECT_EQ(Text(Find<QLabel>("edtShopClientUrlLabel")->text()),
              "Bolt oldali Kosarix szerver (KosarixClient) elérése (lásd .ini fájl)");
    EXPECT_EQ(Text(Find<QLabel>("edtMWAccessUrlLabel")->text()),
              "Bank oldali SOAP felület (mwaccesspublic) elérése (lásd .ini fájl)");
    EXPECT_EQ(Text(Find<QLabel>("edtCustomerWebPageLabel")->text()), "Vevo oldali fizetofelület");
    EXPECT_EQ(Text(Find<QPushButton>("btnKosarixClientPing")->text()), "&Ping");
    EXPECT_EQ(Text(Find<QPushButton>("btnLoadWebInput")->text()), "&Ugrás");
    EXPECT_EQ(Text(Find<QPushButton>("btnLoadWebInput")->toolTip()),
              "A kapcsolódó web url az .ini fájlban módosítható!");
    EXPECT_EQ(Text(Find<QCheckBox>("chkAutoLoadWebInput")->toolTip()),
              "A vevo oldali felület automatikus megjelenítése");
    EXPECT_EQ(Text(Find<QPushButton>("btnGenerateSignature")->text()), "&Digitális aláírás");
    EXPECT_EQ(Text(Find<QPushButton>("btnSend")->text()), "&Elküld");
    EXPECT_FALSE(Find<QComboBox>("cmbCertificaties")->isEditable());
    EXPECT_EQ(Find<QLabel>("stbMainPanel0")->width(), 300);
    EXPECT_EQ(Find<QLabel>("stbMainPanel1")->width(), 50);

    // All six captions fit the window's width: no tab is cut off or scrolled away.
    QTabBar *bar = tabs->tabBar();
    // The index 5 is the last of the six tabs. If its right edge lies inside the bar, the tabs
    // before it do too, so one comparison covers the whole row.
    EXPECT_LE(bar->tabRect(5).right(), bar->width()) << bar->tabRect(5).right();
}

// The window's icon offers every size the build rendered, each picture the
// file of that size, though none is read before it is asked for.
TEST_F(Window, TheIconOffersEveryRenderedSizeAsItsOwnFile)
{
    // The icon is copied out of the window, and QIcon shares its data, so the checks below work on
    // the very icon the window shows.
    const QIcon icon = Open(WriteIni()).windowIcon();
    const QDir files(":/icons");
    const QStringList names = files.entryList(QDir::Files);
    ASSERT_EQ(names.size(), 6);
    EXPECT_EQ(icon.availableSizes().size(), 6);
    for (const QString &name : names) {
        // The base name of a file is the side of its picture in pixels. A name that is not a
        // number would give 0, and the size check below would then fail.
        const int side = QFileInfo(name).baseName().toInt();
        SCOPED_TRACE(side);
        EXPECT_TRUE(icon.availableSizes().contains(QSize(side, side)));
        // Both sides are converted to one pixel format first, because QImage's comparison also
        // takes the format into account and a picture that went through a pixmap can come back in
        // another one.
        const QImage file =
            QImage(files.filePath(name)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(icon.pixmap(QSize(side, side))
                      .toImage()
                      .convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  file);
    }
    // No separate pictures are offered for the disabled state; the sizes counted above belong to
    // the normal one.
    EXPECT_TRUE(icon.availableSizes(QIcon::Disabled).isEmpty());
}

TEST_F(Window, OpensOnTheFirstTabInIndirectModeWithItsDefaults)
{
    // The shop address ends in "/" on purpose while the bank address does not, so the two expected
    // addresses below show the joining with and without a doubled slash.
    TfmMain &window = Open(WriteIni("http://shop:8480/", "http://bank:8480"));
    EXPECT_EQ(window.Current(), &window.Tab(tkTransactionIdGeneration));
    EXPECT_TRUE(Find<QRadioButton>("rdbCallKosarixService")->isChecked());
    EXPECT_TRUE(Find<QRadioButton>("rdbCallKosarixService")->isEnabled());
    // The halves are joined as they are: a doubled "/" stays.
    EXPECT_EQ(Text(Find<QLineEdit>("edtShopClientUrl")->text()),
              "http://shop:8480//zamkosarix/services/ZAMKosarix");
    EXPECT_EQ(Text(Find<QLineEdit>("edtMWAccessUrl")->text()),
              "http://bank:8480/mwaccesspublic/services/MWAccess");
    EXPECT_EQ(Text(Find<QLineEdit>("edtCustomerWebPage")->text()), "http://bank/fizetes");
    for (const char *edit : {"edtShopClientUrl", "edtMWAccessUrl", "edtCustomerWebPage"})
        EXPECT_TRUE(Find<QLineEdit>(edit)->isReadOnly()) << edit;

    // The crediting tab is the exception to the mode rule: it keeps all four pages, while the
    // other tabs show the data page and the service page in indirect mode.
    for (const TabCase &c : Tabs)
        EXPECT_EQ(OfferedPages(c.pages), c.kind == tkPaymentCrediting ? AllPages : DataAndService)
            << c.tab;
    EXPECT_TRUE(Visible("edtShopClientUrl"));
    EXPECT_TRUE(Visible("edtShopClientUrlLabel"));
    EXPECT_TRUE(Visible("btnKosarixClientPing"));
    EXPECT_FALSE(Visible("edtMWAccessUrl"));
    EXPECT_FALSE(Visible("edtMWAccessUrlLabel"));
    EXPECT_FALSE(Visible("btnMWAccessPing"));
    EXPECT_FALSE(Find<QWidget>("cmbCertificaties")->isEnabled());
    EXPECT_FALSE(Find<QWidget>("btnGenerateSignature")->isEnabled());
    for (const char *name : {"edtCustomerWebPage", "edtCustomerWebPageLabel", "chkAutoLoadWebInput",
                             "btnLoadWebInput"})
        EXPECT_FALSE(Visible(name)) << name;
    // The box is ticked from the start although it is hidden here; the payment row it belongs to
    // appears with the three-party tab.
    EXPECT_TRUE(Find<QCheckBox>("chkAutoLoadWebInput")->isChecked());
    EXPECT_EQ(Text(window.StatusText(0)), "");
    // No document exists until a page change or a signing builds one, so code that uses InputXml()
    // right after opening has to expect null.
    EXPECT_EQ(window.InputXml(), nullptr);

    // The called-up controls wait hidden in their places.
    for (const auto &[list, page] :
         {std::pair{"lstInditottTranzakciok", "shtTrLekTranData"},
          std::pair{"lstInditottKetlepcsosTranzakciok", "shtKxfLezarasTranData"},
          std::pair{"lstJovairhatoTranz", "shtFizJovairasTranData"}}) {
        // Each list is already a child of the page it will be shown on, so calling it up is a
        // matter of showing it and not of moving it to another parent.
        auto *tree = Find<QTreeWidget>(list);
        EXPECT_EQ(tree->parentWidget()->objectName(), page);
        EXPECT_TRUE(tree->isHidden()) << list;
        EXPECT_EQ(tree->size(), QSize(297, 113));
        EXPECT_EQ(Text(tree->headerItem()->text(0)), "idopont");
        EXPECT_EQ(Text(tree->headerItem()->text(1)), "tranz.azon");
        EXPECT_EQ(tree->columnWidth(0), 70);
        // The headers do not react to clicks, so the user cannot sort the list by one of its
        // columns.
        EXPECT_FALSE(tree->header()->sectionsClickable());
    }
    const QDate today = QDate::currentDate();
    // The period is split over two controls per end. The date pickers both hold today at midnight,
    // and the time of day lives in the time pickers, so the default period runs from today
    // 00:00:00 to today 23:59:59.
    for (const auto &[date, time, moment] :
         {std::tuple{"pckIdoszakElejeNap", "pckIdoszakElejeOra", QTime(0, 0, 0)},
          std::tuple{"pckIdoszakVegeNap", "pckIdoszakVegeOra", QTime(23, 59, 59)}}) {
        auto *datePicker = Find<CheckedDatePicker>(date);
        auto *timePicker = Find<QTimeEdit>(time);
        EXPECT_TRUE(datePicker->isHidden() && timePicker->isHidden()) << date;
        EXPECT_TRUE(datePicker->Checked());
        EXPECT_EQ(datePicker->DateTime(), QDateTime(today, QTime(0, 0)));
        EXPECT_EQ(Text(datePicker->Editor()->displayFormat()), "yyyy.MM.dd");
        EXPECT_EQ(timePicker->time(), moment);
        EXPECT_EQ(Text(timePicker->displayFormat()), "HH:mm:ss");
        EXPECT_EQ(datePicker->parentWidget()->objectName(), "shtTrLekTranData");
    }
    auto *previous = Find<QPushButton>("btnTranDataOutputPrev");
    auto *next = Find<QPushButton>("btnTranDataOutputNext");
    EXPECT_EQ(previous->parentWidget()->objectName(), "lstTrLekTranDataButtons");
    EXPECT_EQ(Text(previous->text()), "&<");
    EXPECT_EQ(Text(next->text()), "&>");
    // With "0 / 0" answers there is nowhere to step to, so both stepping buttons start disabled
    // and their Tag values start at 0.
    EXPECT_FALSE(previous->isEnabled() || next->isEnabled());
    EXPECT_EQ(previous->property("Tag").toInt(), 0);
    EXPECT_EQ(next->property("Tag").toInt(), 0);
    EXPECT_EQ(Text(Find<QLabel>("lblTranDataOutputIndex")->text()), "0 / 0");

    // The rows that call something up have their button from the first showing on.
    const struct {
        TTransactionKind kind;
        // These are data rows counted from 0 without the title row. For the query kind {2, 3}
        // means the third and fourth names, and an empty list means that the tab has no such
        // button at all.
        std::vector<int> rows;
    } buttons[] = {{tkThreePartyPayment, {1}},      {tkTwoPartyPayment, {1}},
                   {tkTransactionIdGeneration, {}}, {tkTransactionQuery, {2, 3}},
                   {tkPaymentClosing, {1}},         {tkPaymentCrediting, {0}}};
    for (const auto &b : buttons) {
        const NameValueGrid *input = window.Tab(b.kind).Input;
        // Every row is checked and not just the listed ones, so a button on a row that should have
        // none fails the test as well.
        for (int row = 0; row < input->rowCount(); ++row)
            EXPECT_EQ(input->HasEditButton(row),
                      std::find(b.rows.begin(), b.rows.end(), row) != b.rows.end())
                << b.kind << " row " << row;
    }
}

TEST_F(Window, TheCallModeSwitchesPagesAddressesAndChooserOnEveryTabButCrediting)
{
    TfmMain &window = Open(WriteIni());
    // The mode is switched from each tab in turn, and after each switch the pages of all tabs are
    // checked, so a switch that touched only the tab in front would fail.
    for (const TabCase &active : Tabs) {
        SelectTab(active.tab);
        SelectDirect(true);
        for (const TabCase &c : Tabs)
            EXPECT_EQ(OfferedPages(c.pages),
                      c.kind == tkPaymentCrediting ? AllPages : DataXmlMWAccess)
                << "on " << active.tab << ": " << c.tab;
        EXPECT_TRUE(Visible("edtMWAccessUrl") && Visible("btnMWAccessPing"));
        EXPECT_FALSE(Visible("edtShopClientUrl") || Visible("btnKosarixClientPing"));
        EXPECT_TRUE(Find<QWidget>("cmbCertificaties")->isEnabled());
        // No certificate: the call-mode step leaves the button disabled.
        EXPECT_FALSE(Find<QWidget>("btnGenerateSignature")->isEnabled()) << active.tab;
        // Changing the mode shows and hides pages on all tabs but must leave the user on the tab
        // where it was done.
        EXPECT_EQ(window.Current()->Sheet, Find<QWidget>(active.tab));

        // Going back is tested on the same tab, before the next one is selected, so each round
        // starts from the indirect mode as the first one did.
        SelectDirect(false);
        for (const TabCase &c : Tabs)
            EXPECT_EQ(OfferedPages(c.pages),
                      c.kind == tkPaymentCrediting ? AllPages : DataAndService)
                << "on " << active.tab << ": " << c.tab;
        EXPECT_FALSE(Visible("edtMWAccessUrl") || Visible("btnMWAccessPing"));
        EXPECT_TRUE(Visible("edtShopClientUrl") && Visible("btnKosarixClientPing"));
        EXPECT_FALSE(Find<QWidget>("cmbCertificaties")->isEnabled());
    }
}

TEST_F(Window, SwitchingModeOnAnOpenMWAccessPageHidesItWithoutRebuildingTheDocument)
{
    TfmMain &window = Open(WriteIni());
    SelectTab("tabKxf2");
    SelectDirect(true);
    auto *pages = Find<QTabWidget>("pgcKxf2");
    // The page that is about to be hidden is made the current one. This is the hard case, since
    // the page control then has to move to another page by itself.
    pages->setCurrentIndex(ipMWAccess);
    ASSERT_NE(window.InputXml(), nullptr); // the user's page change built it
    const std::string before = window.InputXml()->Text();
    // The value is changed after the document was built. A rebuild would bring 999 into the text,
    // so the equality below can tell a kept document from a new one.
    window.Tab(tkTwoPartyPayment).Input->SetValue("osszeg", "999");

    SelectDirect(false);
    // The page is gone from view, and the page now current has to be one that is still offered, or
    // the user would look at a page without a tab.
    EXPECT_FALSE(pages->isTabVisible(ipMWAccess));
    EXPECT_TRUE(pages->isTabVisible(pages->currentIndex()));
    EXPECT_EQ(window.InputXml()->Text(), before);
    EXPECT_EQ(window.Current(), &window.Tab(tkTwoPartyPayment));
}

TEST_F(Window, TheTabChangeSetsTheCurrentControlsPaymentRowAndSignatureButton)
{
    TfmMain &window = Open(WriteIni());
    for (const TabCase &c : Tabs) {
        SelectTab(c.tab);
        const TabControls &tab = window.Tab(c.kind);
        ASSERT_EQ(window.Current(), &tab) << c.tab;
        EXPECT_EQ(tab.Pages->objectName(), c.pages);
        // The payment address row belongs to the three-party payment alone, so its four controls
        // appear on entering that tab and go again on leaving it.
        const bool threeParty = c.kind == tkThreePartyPayment;
        for (const char *name : {"edtCustomerWebPage", "edtCustomerWebPageLabel",
                                 "chkAutoLoadWebInput", "btnLoadWebInput"})
            EXPECT_EQ(Visible(name), threeParty) << c.tab << " " << name;
    }

    // No certificate at all, yet the tab change enables the button in direct mode
    // on a data page, and disables it on any other page.
    SelectDirect(true);
    // This is the last tab of the loop with the direct mode just chosen. Without a certificate the
    // mode step keeps the button off, and the tab changes below then show their different rule.
    auto *sign = Find<QPushButton>("btnGenerateSignature");
    EXPECT_FALSE(sign->isEnabled());
    SelectTab("tabWf3");
    EXPECT_TRUE(sign->isEnabled());
    // The inner page is moved while another tab is in front, so the tab change that follows meets
    // a page that is not the data page and has to disable the button.
    Find<QTabWidget>("pgcKxf2")->setCurrentIndex(ipWfXml);
    SelectTab("tabKxf2");
    EXPECT_FALSE(sign->isEnabled());
    SelectTab("tabTrLek");
    EXPECT_TRUE(sign->isEnabled());
    // Back in indirect mode the button stays off even on a data page, because signing belongs to
    // the direct mode here.
    SelectDirect(false);
    SelectTab("tabTrIdGen");
    EXPECT_FALSE(sign->isEnabled());

    // The flag starts as false, so the true found afterwards can only come from the handler, which
    // lets the user leave the tab.
    bool allow = false;
    window.pgcKosarixTranzakciokChanging(nullptr, allow);
    EXPECT_TRUE(allow);
}

TEST_F(Window, DemoModeDisablesTheIndirectRoadOnlyWhenTheIniFileWasRead)
{
    const struct {
        // The switch is found at any place in the list, with "-" or "/" in front and in any letter
        // case, but only as a whole word: "-demoMode=1" does not count.
        std::vector<std::string> arguments;
        bool ini;
        bool indirectEnabled;
    } cases[] = {
        {{}, true, true},
        {{"-demoMode"}, true, false},
        {{"x", "/DEMOMODE"}, true, false},
        {{"-demoMode=1"}, true, true},
        // The missing file ends the creation step before the enabling step.
        {{"-demoMode"}, false, true},
    };
    for (const auto &c : cases) {
        FMessages.clear();
        const std::string missing = (FFolder / "missing.ini").string();
        TfmMain &window = Open(c.ini ? WriteIni() : missing, c.arguments);
        auto *indirect = Find<QRadioButton>("rdbCallKosarixService");
        EXPECT_EQ(indirect->isEnabled(), c.indirectEnabled) << c.arguments.size() << c.ini;
        // The indirect road stays the chosen one even when its button is disabled, so demo mode
        // starts there and only closes the way back.
        EXPECT_TRUE(indirect->isChecked());
        if (c.ini) {
            EXPECT_TRUE(FMessages.empty());
        } else {
            ASSERT_EQ(FMessages.size(), 1u);
            // The box's own text, then the places looked at.
            EXPECT_EQ(FMessages[0].text, "Nem található az inicializácuós állomány!\n\n" + missing);
            EXPECT_EQ(FMessages[0].caption, "Hiba!");
            // With no file read the configuration keeps its default values, and the address fields
            // stay empty and do not show a bare service path.
            EXPECT_EQ(window.Config(), ConfigValues{});
            EXPECT_EQ(Text(Find<QLineEdit>("edtShopClientUrl")->text()), "");
        }
    }
    // Once the direct road is chosen in demo mode, there is no way back.
    Open(WriteIni(), {"-demoMode"});
    SelectDirect(true);
    // A click on a disabled button does nothing in Qt, so the direct mode has to remain chosen.
    Find<QRadioButton>("rdbCallKosarixService")->click();
    EXPECT_TRUE(Find<QRadioButton>("rdbCallMWAccess")->isChecked());
}

TEST_F(Window, TheFirstIniFileFoundIsReadAndTheBoxNamesEveryPlaceLookedAt)
{
    // The first two paths are only names at this point. No file stands there, so the search has to
    // go past both of them to the third.
    const std::string beside = (FFolder / "beside.ini").string();
    const std::string user = (FFolder / "user.ini").string();
    const std::string system = WriteIni("http://system-shop");

    TfmMain &window = Open({beside, user, system});
    EXPECT_TRUE(FMessages.empty());
    EXPECT_EQ(window.Config().FShopServerAddress, "http://system-shop");

    // The file appears at the second place while the third still exists, and the next window takes
    // the earlier one. The values of the two files therefore differ.
    WriteFile("user.ini", "[KosarixServer]\nServerAddress=http://user-shop\n");
    EXPECT_EQ(Open({beside, user, system}).Config().FShopServerAddress, "http://user-shop");

    // When every place fails, the box lists them in the order searched, one per line, so the user
    // can see where a file may be put.
    Open({beside, (FFolder / "none.ini").string()});
    ASSERT_EQ(FMessages.size(), 1u);
    EXPECT_EQ(FMessages[0].text, "Nem található az inicializácuós állomány!\n\n" + beside + "\n" +
                                     FFolder.string() + "/none.ini");
    EXPECT_EQ(FMessages[0].caption, "Hiba!");
}

TEST_F(Window, ThePaymentAddressFollowsTheThreePartyInputs)
{
    TfmMain &window = Open(WriteIni());
    auto *address = Find<QLineEdit>("edtCustomerWebPage");
    // At opening the field shows just the configured base. The query part is composed at the first
    // change of an input and not from the default rows.
    EXPECT_EQ(Text(address->text()), "http://bank/fizetes"); // the base alone until a change
    NameValueGrid *input = window.Tab(tkThreePartyPayment).Input;

    // The value holds a space and an ampersand to show the escaping: the space becomes "+", "&"
    // becomes "%26", and the "#" of the POS identifier becomes "%23". The language is still the
    // default "hu" and is therefore left out of the address.
    input->SetValue("tranz.azon", "T 1&2");
    EXPECT_EQ(Text(address->text()), "http://bank/fizetes?posId=%2302299991&azonosito=T+1%262");
    // Typed into the drop-down cell, "HU" stays "HU": the comparison with "hu"
    // is case-sensitive, so the language goes into the address.
    SelectTab("tabWf3");
    int languageRow = 0;
    // The row is looked up by its name so that the test does not depend on its place. If the name
    // were missing, the loop would end past the last row, no editor would be found there, and the
    // assertion below would stop the test.
    while (languageRow < input->rowCount() && input->item(languageRow, 0)->text() != "nyelvkod")
        ++languageRow;
    input->setCurrentCell(languageRow, 1);
    // The editor of a value cell is the index widget of that cell, and for a row with pick values
    // it is a combo box. The cast gives null for any other editor.
    auto *language =
        qobject_cast<QComboBox *>(input->indexWidget(input->model()->index(languageRow, 1)));
    ASSERT_NE(language, nullptr);
    language->lineEdit()->selectAll();
    QTest::keyClicks(language->lineEdit(), "HU");
    EXPECT_EQ(Text(address->text()),
              "http://bank/fizetes?posId=%2302299991&azonosito=T+1%262&nyelvkod=HU");

    // Typed by the user: every keystroke recomposes it.
    input->setCurrentCell(1, 1);
    // Row 1 holds the transaction identifier, and as it has no pick values its editor is a plain
    // line edit.
    auto *editor = qobject_cast<QLineEdit *>(input->indexWidget(input->model()->index(1, 1)));
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    // QTest types ASCII only: an accented key arrives as a key event with its text.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("á"));
    // The selected old value is replaced by this one letter. It reaches the address as %E1, its
    // single Windows-1250 byte, where UTF-8 would have given two.
    QApplication::sendEvent(editor, &key);
    EXPECT_EQ(Text(address->text()),
              "http://bank/fizetes?posId=%2302299991&azonosito=%E1&nyelvkod=HU");

    // A character the page's code page cannot carry stands as "?", as the
    // peer's conversion writes it, and the status bar names it until it goes.
    QKeyEvent unknown(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier,
                      QString::fromUtf8("\xE6\x97\xA5"));
    // The new character is added behind the "á". In the address it appears as the escaped question
    // mark %3F, and so it looks just like a typed "?"; this is why the status text is needed.
    QApplication::sendEvent(editor, &unknown);
    EXPECT_EQ(Text(address->text()),
              "http://bank/fizetes?posId=%2302299991&azonosito=%E1%3F&nyelvkod=HU");
    EXPECT_EQ(Text(window.StatusText(0)),
              "A fizetofelület címében \"?\" áll a Windows-1250 kódlapon nem létezo karakter "
              "helyett: \"\xE6\x97\xA5\" (U+65E5)");
    // Once the character is deleted, both the address and the status text go back. The warning
    // follows the present value and does not stay as a record of an earlier one.
    QTest::keyClick(editor, Qt::Key_Backspace);
    EXPECT_EQ(Text(address->text()),
              "http://bank/fizetes?posId=%2302299991&azonosito=%E1&nyelvkod=HU");
    EXPECT_EQ(Text(window.StatusText(0)), "");
    EXPECT_TRUE(FMessages.empty());
}

TEST_F(Window, UgrasOpensTheAddressWithXdgOpenOrSaysThereIsNoBrowser)
{
    // PATH decides which xdg-open there is; it is put back however the test ends.
    struct PathRestorer {
        std::string saved = getenv("PATH");
        // The destructor also runs when an ASSERT leaves the test early, so later tests still find
        // the programs they need on the PATH.
        ~PathRestorer() { setenv("PATH", saved.c_str(), 1); }
    } path;
    // This second copy is used further down, where the old PATH is joined to the test folder.
    const std::string savedPath = path.saved;
    const auto bin = FFolder / "bin";
    std::filesystem::create_directories(bin);
    // The folder is empty at first and is the only one on the PATH, so an xdg-open installed on
    // the machine can neither be found nor started by the test.
    setenv("PATH", bin.c_str(), 1);
    TfmMain &window = Open(WriteIni());
    window.Tab(tkThreePartyPayment).Input->SetValue("tranz.azon", "T1");
    const std::string address = "http://bank/fizetes?posId=%2302299991&azonosito=T1";

    Find<QPushButton>("btnLoadWebInput")->click();
    ASSERT_EQ(FMessages.size(), 1u);
    EXPECT_EQ(FMessages[0].text, "There isn't a default browser");
    // With no program to be found, the click ends with the box and nothing is started.
    EXPECT_TRUE(FStarted.empty());

    // A stand-in xdg-open that writes down its arguments, one per line.
    const auto browser = bin / "xdg-open";
    const auto seen = FFolder / "seen";
    // The script writes to a temporary name and renames the file at the end. The wait below looks
    // only for the final name, so it cannot read a file that is half written.
    WriteFile("bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" +
                                  seen.string() + ".tmp' && mv '" + seen.string() + ".tmp' '" +
                                  seen.string() + "'\n");
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    Find<QPushButton>("btnLoadWebInput")->click();
    // The recorded start has the program's full path first and the address as one separate
    // argument, with no shell command line built around it.
    EXPECT_EQ(FStarted, (std::vector<std::string>{browser.string(), address}));

    // The real start: one argument, untouched by any shell.
    setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);
    // This window is made directly and not through Open, so its button runs the script. The PATH
    // now includes the old folders again, because the script itself needs mv.
    TfmMain real({{WriteIni()}, {}, {}});
    // The space, semicolon, dollar sign and parentheses would all mean something to a shell. They
    // arrive escaped as "+", %3B, %24, %28 and %29 on a single output line, which shows one
    // argument.
    real.Tab(tkThreePartyPayment).Input->SetValue("tranz.azon", "a b;$(x)");
    real.btnLoadWebInputClick(nullptr);
    // The program runs on its own after the click, so the test polls for its file for up to 200
    // times 20 ms, about four seconds, and then lets the comparison decide.
    for (int i = 0; i < 200 && !std::filesystem::exists(seen); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(test::ReadFile(seen),
              "http://bank/fizetes?posId=%2302299991&azonosito=a+b%3B%24%28x%29\n");
}

// A browser command that cannot be started or ends with a failure is not
// silent: a box names it and how it ended, and the address is on the clipboard.
TEST_F(Window, ABrowserThatFailsSaysSoAndLeavesTheAddressOnTheClipboard)
{
    struct PathRestorer {
        std::string saved = getenv("PATH");
        ~PathRestorer() { setenv("PATH", saved.c_str(), 1); }
    } path;
    const auto bin = FFolder / "bin";
    std::filesystem::create_directories(bin);
    // The folder alone is enough here: the script's interpreter is named by its full path, and
    // exit is built into the shell.
    setenv("PATH", bin.c_str(), 1);
    const std::string browser = (bin / "xdg-open").string();
    // No input is changed in this test, so the address that has to reach the clipboard is the
    // configured base without a query part.
    const std::string address = "http://bank/fizetes";
    const struct {
        const char *name;
        // The first script starts and ends with code 4. The second names an interpreter that does
        // not exist, so the start itself fails with "No such file or directory" although the
        // script file is there and may be executed.
        const char *script;
        std::string text;
    } cases[] = {
        {"exits 4", "#!/bin/sh\nexit 4\n",
         "A böngésző nem nyílt meg: a(z) " + browser +
             " parancs 4 kilépési kóddal ért véget.\nA fizetőfelület címe a vágólapon van."},
        {"cannot be started", "#!/no/such/shell\n",
         "A böngésző nem indítható: " + browser +
             " (No such file or directory).\nA fizetőfelület címe a vágólapon van."},
    };
    // Programs are really started from here on, while the boxes and the clipboard are still
    // recorded by the fixture.
    FRealProgramStart = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FMessages.clear();
        FClipboard.clear();
        WriteFile("bin/xdg-open", c.script);
        std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
        TfmMain &window = Open(WriteIni());
        window.btnLoadWebInputClick(nullptr);
        // The window goes on at once; the box comes when the command has ended.
        EXPECT_TRUE(FMessages.empty());
        // The result arrives through the event loop, so the wait has to process events; a plain
        // sleep would never let the box come. It gives up after 200 times 50 ms, about ten
        // seconds.
        for (int wait = 0; wait < 200 && FMessages.empty(); ++wait)
            QTest::qWait(50);
        ASSERT_EQ(FMessages.size(), 1u);
        EXPECT_EQ(FMessages[0].text, c.text);
        EXPECT_EQ(FMessages[0].caption, "Hiba!");
        // The address is on the clipboard in both cases, so the user can open the page by hand
        // whichever way the browser failed.
        EXPECT_EQ(FClipboard, address);
    }
}

// The Window fixture with a local server that answers every test's requests with a successful
// ping. Tests choose per side whether the ini file leads to this server or to an address where
// nothing listens, and then read the server's last request to see what was sent.
class Pings : public Window {
  protected:
    void SetUp() override
    {
        // The base fixture has to be set up first. The answer is then in place before a test can
        // open a window and ping.
        Window::SetUp();
        FServer.SetAnswer({200, "text/xml; charset=utf-8", PingAnswer});
    }
    // The server's address without a path, as it goes into the ini file. The window adds the
    // service path itself, and the tests check that path in the request received.
    std::string Answering() const { return FServer.Url(""); }
    LoopbackServer FServer;
};

TEST_F(Pings, AnAnsweringMerchantServerEnablesUgrasAndAFailingBankDisablesIt)
{
    // The merchant side answers and the bank side does not, so one window goes through a success
    // and then a failure.
    TfmMain &window = Open(WriteIni(Answering(), Unreachable));
    Find<QPushButton>("btnKosarixClientPing")->click();
    EXPECT_EQ(Text(window.StatusText(0)), "Kliens oldali Kosarix szerver - ping sikeres");
    EXPECT_TRUE(Find<QPushButton>("btnLoadWebInput")->isEnabled());
    EXPECT_EQ(FServer.LastRequest().path, ShopContext);
    EXPECT_NE(FServer.LastRequest().body.find(":ping "), std::string::npos);
    // The two calls are the switch to the busy cursor and the switch back, in this order. A
    // missing second call would leave the user with a waiting cursor.
    ASSERT_EQ(FCursor.size(), 2u);
    EXPECT_TRUE(FCursor[0].busy);
    EXPECT_FALSE(FCursor[1].busy);
    EXPECT_TRUE(FMessages.empty());

    SelectDirect(true);
    Find<QPushButton>("btnMWAccessPing")->click();
    EXPECT_EQ(Text(window.StatusText(0)), "Ping sikertelen.");
    // The failed bank ping takes away what the merchant ping had allowed, although the merchant
    // server itself still answers.
    EXPECT_FALSE(Find<QPushButton>("btnLoadWebInput")->isEnabled());
    ASSERT_EQ(FMessages.size(), 1u);
    EXPECT_EQ(FMessages[0].caption, "Hiba!");
    // The box passes on the cause of the failure with the host and port tried, which tells the
    // user which address in the ini file to look at.
    EXPECT_NE(FMessages[0].text.find("127.0.0.1 port 1"), std::string::npos) << FMessages[0].text;
    // The cursor has to come back after a failure as well, so the last recorded call is checked
    // and not only those of the successful ping.
    EXPECT_FALSE(FCursor.back().busy);
}

TEST_F(Pings, AnAnsweringBankAfterAFailedMerchantPingLeavesUgrasDisabled)
{
    TfmMain &window = Open(WriteIni(Unreachable, Answering()));
    Find<QPushButton>("btnKosarixClientPing")->click();
    EXPECT_EQ(Text(window.StatusText(0)), "Ping sikertelen.");
    ASSERT_EQ(FMessages.size(), 1u);
    EXPECT_NE(FMessages[0].text.find("127.0.0.1 port 1"), std::string::npos);

    SelectDirect(true);
    Find<QPushButton>("btnMWAccessPing")->click();
    EXPECT_EQ(Text(window.StatusText(0)), "Banki felület - ping sikeres");
    // A success at the bank clears the status text of the earlier failure but does not bring the
    // button back.
    EXPECT_FALSE(Find<QPushButton>("btnLoadWebInput")->isEnabled());
    EXPECT_EQ(FServer.LastRequest().path, BankContext);
    // The count is still the one box of the merchant failure, so the successful ping was reported
    // in the status bar alone.
    EXPECT_EQ(FMessages.size(), 1u);
}

TEST_F(Pings, AnAddressThatCannotBeUsedFailsBeforeAnythingIsSent)
{
    // The cursor hook sees the status panel: the merchant ping shows its
    // progress text before the address is set, the bank ping after.
    const struct {
        const char *button;
        const char *address;
        // One entry per cursor call, holding the status text at that moment. For the merchant the
        // list {"", progress} means that the text was still empty at the first call and set by the
        // second.
        std::vector<std::string> statusAtCursor;
    } cases[] = {
        {"btnKosarixClientPing",
         "ftp://127.0.0.1/x",
         {"", "Kliens oldali Kosarix szerver - ping folyamatban"}},
        {"btnMWAccessPing", "ftp://127.0.0.1/x", {""}},
        // An empty field: set, but nothing can be sent to it.
        {"btnKosarixClientPing", "", {"", "Kliens oldali Kosarix szerver - ping folyamatban"}},
        {"btnMWAccessPing", "", {"", "Banki felület - ping folyamatban"}},
    };
    for (const auto &c : cases) {
        FCursor.clear();
        FMessages.clear();
        TfmMain &window = Open(WriteIni(c.address, c.address, "", "", ""));
        // Each ping button is shown in just one of the two modes, so the window is first put into
        // the mode of the button under test.
        SelectDirect(std::string(c.button) == "btnMWAccessPing");
        Find<QPushButton>(c.button)->click();
        std::vector<std::string> seen;
        for (const CursorCall &call : FCursor)
            seen.push_back(call.status);
        EXPECT_EQ(seen, c.statusAtCursor) << c.button << " " << c.address;
        EXPECT_EQ(Text(window.StatusText(0)), "Ping sikertelen.");
        // Whichever step refuses the address, the user gets exactly one box and the same status
        // text.
        EXPECT_EQ(FMessages.size(), 1u);
        EXPECT_EQ(FServer.LastRequest().count, 0);
    }
}

// The Window fixture with helpers that read a signed document back out of a pane. The tests go
// through the displayed text, so they check what the user sees, and hand the signature found there
// to the certificate database for verification.
class Signing : public Window {
  protected:
    // The pane's document as its variables, name=value.
    static std::vector<std::string> PaneVariables(const QPlainTextEdit *pane)
    {
        const std::string text = Text(pane->toPlainText());
        std::vector<std::string> variables;
        // The first alternative takes an element with content and the second an empty one.
        // "<isAmount>5000</isAmount>" fills groups 1 and 2, while a self-closed element fills
        // group 3 only.
        const std::regex variable("<(is\\w+)>([^<]*)</is\\w+>|<(is\\w+)/>");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), variable);
             it != std::sregex_iterator(); ++it)
            variables.push_back((*it)[1].matched ? (*it)[1].str() + "=" + (*it)[2].str()
                                                 : (*it)[3].str() + "=");
        return variables;
    }
    static std::string SignatureOf(const std::vector<std::string> &variables)
    {
        // The signature is taken by its place as the last variable and not by its name. An empty
        // list gives an empty text, so a pane without a document fails a length check and does not
        // crash.
        return variables.empty() ? "" : variables.back().substr(variables.back().find('=') + 1);
    }
};

TEST_F(Signing, TheButtonSignsWithTheOnlyCertificateAndShowsTheDocument)
{
    TestCertificateDatabase database(FFolder / "certs");
    const auto publicKey = database.AddWithKey("elek", 1024, "/CN=Teszt Elek/O=ZAM");
    // The database has to be in use before the window opens, since the window reads its list of
    // certificates from it.
    database.Use();
    TfmMain &window = Open(WriteIni());
    auto *chooser = Find<QComboBox>("cmbCertificaties");
    auto *sign = Find<QPushButton>("btnGenerateSignature");
    // The list is filled once the window has painted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return chooser->count() == 1; }));
    EXPECT_EQ(Text(chooser->currentText()), "Teszt Elek");
    EXPECT_FALSE(sign->isEnabled()); // indirect mode
    SelectTab("tabWf3");
    // The data page is in front and a certificate is in the list, so here the call-mode step
    // itself enables the button.
    SelectDirect(true);
    EXPECT_TRUE(chooser->isEnabled());
    EXPECT_TRUE(sign->isEnabled());

    sign->click();
    // The text behind the stream operator is evaluated only when the check fails, so the empty
    // list is not indexed in the good case.
    EXPECT_TRUE(FMessages.empty()) << FMessages[0].text;
    auto *pages = Find<QTabWidget>("pgcWf3");
    // Signing leads the user to the transaction xml page. As that is not the data page, the button
    // goes off until the user comes back.
    EXPECT_EQ(pages->currentIndex(), ipWfXml);
    EXPECT_FALSE(sign->isEnabled());
    const auto variables = PaneVariables(Find<QPlainTextEdit>("edtKxf3WfXmlInput"));
    ASSERT_EQ(variables.size(), 23u);
    EXPECT_EQ(variables[0], "isPOSID=#02299991");
    EXPECT_EQ(variables[18], "isShopComment=Teszt vásárlás (ZAMKosarixTool)");
    EXPECT_EQ(variables[21], "isClientCode=KOSARIX");
    EXPECT_EQ(variables[22].rfind("isClientSignature=", 0), 0u);
    const std::string signature = SignatureOf(variables);
    // A 1024-bit key gives a signature of 128 bytes, which makes 256 hexadecimal digits in
    // capitals.
    EXPECT_TRUE(std::regex_match(signature, std::regex("[0-9A-F]{256}"))) << signature;
    // The signed text is made of the values in a fixed order with "|" after each. An empty value
    // keeps its separator, hence the "||" before the amount, and the bytes are those of
    // Windows-1250.
    EXPECT_TRUE(database.Verifies(publicKey, ToWindows1250("#02299991||4321|HUF|"), signature));

    // Again, from the data page with a new amount: still one signature, the last variable.
    pages->setCurrentIndex(ipData);
    window.Tab(tkThreePartyPayment).Input->SetValue("osszeg", "5000");
    sign->click();
    const auto again = PaneVariables(Find<QPlainTextEdit>("edtKxf3WfXmlInput"));
    // The count is the same as before, so the old signature was replaced. A second one added
    // behind it would have made 24 variables.
    ASSERT_EQ(again.size(), 23u);
    EXPECT_EQ(again[2], "isAmount=5000");
    // The signature is checked against the new amount, because an old signature left in the new
    // document would have the right length and still be wrong.
    EXPECT_TRUE(
        database.Verifies(publicKey, ToWindows1250("#02299991||5000|HUF|"), SignatureOf(again)));
}

// The database is read after the window's first paint; whatever needs the
// list before that reads it at once, and the signing button ends as the
// call-mode and tab-change rules set it.
TEST_F(Signing, TheListIsReadAfterTheFirstPaintOrAtOnceWhenNeededBefore)
{
    TestCertificateDatabase database(FFolder / "certs");
    database.AddWithKey("elek", 1024, "/CN=Teszt Elek");
    database.Use();
    const struct {
        const char *name;
        std::function<void(QComboBox *)> before; // what runs before the list is read
        // The expected state follows from the mode: a filled list alone does not enable the
        // button, so only the case that goes to the direct mode expects it.
        bool signEnabled;
    } cases[] = {
        {"the first paint",
         [](QComboBox *chooser) { (void)QTest::qWaitFor([&] { return chooser->count() > 0; }); },
         false},
        {"the direct mode", [this](QComboBox *) { SelectDirect(true); }, true},
        {"the chooser opened",
         [](QComboBox *chooser) {
             // Opening the list is what needs its content. It is closed again at once so that no
             // popup stays open over the next case's window.
             chooser->showPopup();
             chooser->hidePopup();
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Open(WriteIni());
        auto *chooser = Find<QComboBox>("cmbCertificaties");
        // The list is still empty right after opening, which shows that reading the database is
        // put off and does not delay the window.
        EXPECT_EQ(chooser->count(), 0);
        c.before(chooser);
        // There is no waiting at this point. In the last two cases the action itself must have
        // filled the list before it returned.
        ASSERT_EQ(chooser->count(), 1);
        EXPECT_EQ(Text(chooser->currentText()), "Teszt Elek");
        EXPECT_EQ(Find<QPushButton>("btnGenerateSignature")->isEnabled(), c.signEnabled);
    }
}

TEST_F(Signing, AnInnerPageChangeSignsInEitherModeOnTheCreditingTab)
{
    TestCertificateDatabase database(FFolder / "certs");
    const auto publicKey = database.AddWithKey("elek", 1024, "/CN=Teszt Elek");
    database.Use();
    TfmMain &window = Open(WriteIni());
    SelectTab("tabFizJovairas"); // indirect mode, yet its "Tranzakciós xml" page is offered
    window.Tab(tkPaymentCrediting).Input->SetValue("tranz.azon", "T-9");
    // The page change alone builds, signs and shows the document here, without a click on the
    // signing button and without the direct mode.
    Find<QTabWidget>("pgcFizJovairas")->setCurrentIndex(ipWfXml);
    const auto variables = PaneVariables(Find<QPlainTextEdit>("edtFizJovairasWfXmlInput"));
    ASSERT_EQ(variables.size(), 5u);
    EXPECT_EQ(variables[0], "isTransactionID=T-9"); // the grid's order
    // The signature's order: the POS identifier first.
    EXPECT_TRUE(
        database.Verifies(publicKey, ToWindows1250("#02299991|T-9|"), SignatureOf(variables)));
    EXPECT_FALSE(Find<QWidget>("btnGenerateSignature")->isEnabled());
}

TEST_F(Signing, AnEmptyDatabaseBuildsDocumentsButNeverSignsOrShowsThem)
{
    TestCertificateDatabase database(FFolder / "certs");
    database.Use();
    TfmMain &window = Open(WriteIni());
    auto *chooser = Find<QComboBox>("cmbCertificaties");
    auto *sign = Find<QPushButton>("btnGenerateSignature");
    // No entry is made up for an empty database, so the rules for the button have nothing to
    // choose from.
    EXPECT_EQ(chooser->count(), 0);
    SelectDirect(true);
    EXPECT_TRUE(chooser->isEnabled());
    // The call-mode step asks for a certificate and leaves the button off, while the tab change
    // below does not ask and turns it on. The two rules differ, and the tests hold both.
    EXPECT_FALSE(sign->isEnabled());
    SelectTab("tabWf3");
    EXPECT_TRUE(sign->isEnabled()); // the tab-change rule asks for no certificate

    auto *pages = Find<QTabWidget>("pgcWf3");
    pages->setCurrentIndex(ipWfXml);
    // The document is built even though nobody can sign it, but the pane stays empty, because an
    // unsigned document is not shown.
    ASSERT_NE(window.InputXml(), nullptr);
    EXPECT_EQ(window.InputXml()->TemplateName(), "KOSARIXFIZETES");
    EXPECT_EQ(Find<QPlainTextEdit>("edtKxf3WfXmlInput")->toPlainText(), "");
    pages->setCurrentIndex(ipData);
    EXPECT_TRUE(sign->isEnabled());
    sign->click(); // does nothing at all
    EXPECT_EQ(pages->currentIndex(), ipData);
    EXPECT_TRUE(sign->isEnabled());
    EXPECT_EQ(Find<QPlainTextEdit>("edtKxf3WfXmlInput")->toPlainText(), "");
    EXPECT_TRUE(FMessages.empty());
}

// The password is asked once per run of the window: the database stays open.
TEST_F(Signing, AProtectedDatabaseAsksForItsPasswordThroughTheWindowOncePerRun)
{
    TestCertificateDatabase database(FFolder / "certs", "titok");
    database.AddWithKey("elek", 1024, "/CN=Teszt Elek");
    database.Use();
    const struct {
        const char *name;
        // One answer for each time the window asks, in order. An answer without a value stands for
        // a user who refuses to give the password.
        std::vector<std::optional<std::string>> answers;
        bool firstSigns;
        // A wrong password is asked for again within the same signing, which makes 2. A refusal
        // ends that signing, and the next one asks anew, which makes 2 as well. Once the database
        // is open, no later signing adds to the count.
        int asks; // over four signings: two page changes, the button, a send
    } cases[] = {
        {"right at once", {"titok"}, true, 1},
        {"wrong, then right", {"rossz", "titok"}, true, 2},
        {"refused, then right at the next signing", {std::nullopt, "titok"}, false, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FMessages.clear();
        FPasswordAsks = 0;
        FPasswordAnswers.assign(c.answers.begin(), c.answers.end());
        // This is not the password of the database, so it cannot open it by accident and hide a
        // missing question.
        FPassword = "never asked for";
        // Each case gets its own window, because the open database lasts for one run of the window
        // and the questions are counted per run.
        TfmMain &window = Open(WriteIni(Unreachable, Unreachable));
        SelectDirect(true);
        SelectTab("tabTrIdGen");
        auto *pages = Find<QTabWidget>("pgcTrIdGen");
        auto *pane = Find<QPlainTextEdit>("edtTrIdGenWfXmlInput");
        // This is the first of the four signings and the one that has to ask for the password.
        pages->setCurrentIndex(ipWfXml);
        if (c.firstSigns) {
            EXPECT_TRUE(FMessages.empty());
            EXPECT_EQ(SignatureOf(PaneVariables(pane)).size(), 256u);
        } else {
            // The application's own box, and the pane as it was.
            ASSERT_EQ(FMessages.size(), 1u);
            EXPECT_EQ(FMessages[0].text, PasswordRefusedMessage);
            EXPECT_EQ(FMessages[0].caption, "ZAMKosarixTool");
            EXPECT_TRUE(PaneVariables(pane).empty());
        }
        pages->setCurrentIndex(ipData);
        Find<QPushButton>("btnGenerateSignature")->click();
        // Whatever happened at the first signing, a document with a full signature has to be in
        // the pane now. A refusal is not remembered against the user.
        EXPECT_EQ(SignatureOf(PaneVariables(pane)).size(), 256u);
        // The handler is called directly with its button as the sender. Its signing must find the
        // database open already, and only then does the sending fail.
        window.btnSendClick(Find<QPushButton>("btnSend"));
        EXPECT_EQ(FPasswordAsks, c.asks);
        // Only the send's own failure besides: nothing to reach at that address.
        EXPECT_EQ(FMessages.size(), c.firstSigns ? 1u : 2u);
    }
}

// The grid on its own.
class Grid : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The tests address these rows by number, from 0 for the POS identifier to 4 for the last
        // flag, so a row added in the middle would shift their expectations.
        FGrid.SetStrings(NameValueList(
            {"posId=#1", "tranz.azon=", "nyelvkod=hu", "ketlepcsos=", "nevKell=true"}));
        FGrid.SetPickListCallback(lstWf3TranDataInputGetPickList);
        // The button is given to a row by its name, and the row has to exist in the list set just
        // before.
        FGrid.SetEditButton("tranz.azon");
        FGrid.resize(400, 300);
        FGrid.show();
    }
    QWidget *EditorAt(int dataRow)
    {
        // Making the value cell current is what opens its editor; no key or click is needed. The
        // result is null when the cell has no editor, as in a read-only grid, and callers cast it
        // to find out which sort of editor they got.
        FGrid.setCurrentCell(dataRow, 1);
        return FGrid.indexWidget(FGrid.model()->index(dataRow, 1));
    }

    NameValueGrid FGrid{"Indító paraméter név", "Érték"};
};

TEST_F(Grid, ValuesAreEditedInPlaceTabGoesFromValueToValue)
{
    QSignalSpy changes(&FGrid, &NameValueGrid::StringsChange);
    auto *editor = qobject_cast<QLineEdit *>(EditorAt(0)); // open without a key or a click
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "#22");
    // The three characters "#22" give three signals, so listeners see each intermediate value and
    // not just the finished one.
    EXPECT_EQ(changes.count(), 3); // one per keystroke
    // The value is read while the editor is still open, so typing writes through to the row at
    // once. The name is given in other letters on purpose: the lookup ignores case.
    EXPECT_EQ(FGrid.Value("POSID"), "#22");
    // Row() counts the title row while currentRow() does not, so data row 0 is row 1 here. Code
    // that mixes the two is off by one.
    EXPECT_EQ(FGrid.Row(), 1); // the title row is row 0

    // The Tab key skips the name of the next row and opens its value, so a user can fill in the
    // whole grid from the keyboard.
    QTest::keyClick(editor, Qt::Key_Tab);
    EXPECT_EQ(FGrid.currentRow(), 1);
    EXPECT_EQ(FGrid.currentColumn(), 1);
    EXPECT_NE(FGrid.indexWidget(FGrid.model()->index(1, 1)), nullptr);

    // Names stay; a click on one goes on to its value.
    EXPECT_FALSE(FGrid.item(2, 0)->flags() & Qt::ItemIsEditable);
    // The name column cannot hold the cursor: making a name current moves on to the value in the
    // same row.
    FGrid.setCurrentCell(2, 0);
    EXPECT_EQ(FGrid.currentColumn(), 1);
    // The whole list is compared at the end, which shows that moving about changed neither a name
    // nor any other value.
    EXPECT_EQ(FGrid.Strings(), NameValueList({"posId=#22", "tranz.azon=", "nyelvkod=hu",
                                              "ketlepcsos=", "nevKell=true"}));
}

TEST_F(Grid, RowsWithPickValuesOfferThemInADropDownList)
{
    const struct {
        int row;
        // The order counts as well as the content, since the lists are compared as they are
        // offered. The row with the empty first choice is the one whose value starts out empty.
        QStringList values; // empty: a plain edit
    } cases[] = {
        {0, {}}, {2, {"hu", "en", "de", "hr"}}, {3, {"", "true", "false"}}, {4, {"true", "false"}}};
    for (const auto &c : cases) {
        QWidget *editor = EditorAt(c.row);
        auto *combo = qobject_cast<QComboBox *>(editor);
        // A row without pick values must not get a combo box, so the missing cast result is the
        // expected outcome here and not a failure.
        if (c.values.isEmpty()) {
            EXPECT_EQ(combo, nullptr) << c.row;
            continue;
        }
        ASSERT_NE(combo, nullptr) << c.row;
        QStringList offered;
        for (int i = 0; i < combo->count(); ++i)
            offered << combo->itemText(i);
        EXPECT_EQ(offered, c.values) << c.row;
    }
    auto *language = qobject_cast<QComboBox *>(EditorAt(2));
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(Text(language->currentText()), "hu");
    // Choosing an entry sets the value at once, without leaving the cell or pressing a key.
    language->setCurrentIndex(1);
    EXPECT_EQ(FGrid.Value("nyelvkod"), "en");
}

TEST_F(Grid, APickListCellKeepsTheLettersAsTyped)
{
    // Completion suggests from the list, but only in the letters typed.
    const struct {
        const char *typed;
        // The pairs cover capitals, mixed case, an exact match and a text that is not in the list
        // at all. The last shows that the list only suggests and does not limit what can be
        // entered.
        const char *value;
    } cases[] = {{"HU", "HU"}, {"De", "De"}, {"hr", "hr"}, {"x", "x"}};
    for (const auto &c : cases) {
        auto *language = qobject_cast<QComboBox *>(EditorAt(2));
        ASSERT_NE(language, nullptr);
        language->lineEdit()->selectAll();
        QTest::keyClicks(language->lineEdit(), c.typed);
        EXPECT_EQ(FGrid.Value("nyelvkod"), c.value) << c.typed;
        // The value is checked before and after Return, because the combo box could still put the
        // list's own spelling in place of the typed one when the entry is finished.
        QTest::keyClick(language->lineEdit(), Qt::Key_Return);
        EXPECT_EQ(FGrid.Value("nyelvkod"), c.value) << c.typed;
    }
}

TEST_F(Grid, TheEllipsisButtonOfARowReportsTheClick)
{
    QSignalSpy clicks(&FGrid, &NameValueGrid::EditButtonClick);
    // The plain row is checked first: its editor has no such button, so the one found in the next
    // row comes from the setting made for that name.
    EXPECT_EQ(EditorAt(0)->findChild<QToolButton *>("EditButton"), nullptr);
    auto *button = EditorAt(1)->findChild<QToolButton *>("EditButton");
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_EQ(clicks.count(), 1);
    // The button sits in data row 1, which Row() reports as 2 because of the title row. A handler
    // of the signal can thus tell from the grid which row was clicked.
    EXPECT_EQ(FGrid.Row(), 2);
    EXPECT_TRUE(FGrid.ValueCellRect(2).isValid());
}

TEST_F(Grid, AReadOnlyGridSelectsRowsButTheProgramStillSetsValues)
{
    FGrid.SetReadOnly(true);
    QSignalSpy changes(&FGrid, &NameValueGrid::StringsChange);
    // In a read-only grid the current value cell opens no editor, so the user has no way to change
    // it.
    EXPECT_EQ(EditorAt(0), nullptr);
    EXPECT_EQ(FGrid.selectionBehavior(), QAbstractItemView::SelectRows);
    FGrid.SetValue("tranz.azon", "T1");
    FGrid.SetValue("uj", "x"); // not there: appended
    // Setting an existing value and appending a new row each give one signal, so listeners learn
    // of the program's changes as they do of typed ones.
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(FGrid.Strings().Line(1), "tranz.azon=T1");
    EXPECT_EQ(FGrid.Strings().Line(5), "uj=x");
}

TEST(PaneText, EachPaneDecodesItsBytesItsOwnWay)
{
    const struct {
        // The decoders are called as plain functions, so the bytes need no window and no pane. The
        // start document is read as Windows-1250 and the answer as UTF-8, and both turn a CR LF
        // pair into a single LF, while the raw xml keeps its line ends.
        PaneTexts::Decoder decode;
        // The byte F5 tells the encodings apart: it is "ő" in Windows-1250 and ISO-8859-2 but "õ"
        // when each byte is taken as one character. It is not valid UTF-8, so it also sends the
        // raw decoder to its second choice.
        std::string bytes;
        std::string shown; // UTF-8
    } cases[] = {
        {StartDocumentPaneText, "<a>\xF5\xFB</a>\r\n", "<a>őű</a>\n"},
        {AnswerPaneText, "<a>őű</a>\r\n", "<a>őű</a>\n"},
        {RawXmlPaneText, "<a>őű</a>\r\n", "<a>őű</a>\r\n"},
        // Not UTF-8: the declared encoding, else one character per byte.
        {RawXmlPaneText, "<?xml version='1.0' encoding='ISO-8859-2'?><a>\xF5</a>",
         "<?xml version='1.0' encoding='ISO-8859-2'?><a>ő</a>"},
        {RawXmlPaneText, "<?xml version=\"1.0\" encoding=\"no-such\"?><a>\xF5</a>",
         "<?xml version=\"1.0\" encoding=\"no-such\"?><a>õ</a>"},
        {RawXmlPaneText, "<a>\xF5</a>", "<a>õ</a>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Text(c.decode(c.bytes)), c.shown) << c.bytes;
}

} // namespace
} // namespace zkt::ui

int main(int argc, char *argv[])
{
    // Real widgets, no display: discovery runs this too, outside CTest's environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt needs this object before any widget is created, and it has to live until the last test
    // has ended, so it stands in main and not in a fixture.
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The result becomes the exit code, which is not 0 when a test has failed, so whoever runs the
    // program can tell.
    return RUN_ALL_TESTS();
}
