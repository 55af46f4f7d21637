#pragma once

// The window on Qt's offscreen platform for the ui tests: its own INI file,
// command line, transaction log and recording desktop hooks; controls found
// by their design names.

#include "core/uConfig.h"
#include "tests/TestFiles.h"
#include "ui/NameValueGrid.h"
#include "ui/ufmMain.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zkt::ui::windowtest {

constexpr const char *ShopContext = "/zamkosarix/services/ZAMKosarix";
constexpr const char *BankContext = "/mwaccesspublic/services/MWAccess";
constexpr const char *Unreachable = "http://127.0.0.1:1";
constexpr const char *PingAnswer =
    "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
    "<r:pingResponse xmlns:r=\"urn:x\"/></e:Body></e:Envelope>";

// The tabs from left to right with their captions and kinds.
struct TabCase {
    const char *tab;
    const char *caption;
    TTransactionKind kind;
    const char *pages;
    const char *sheetPrefix;
};
const TabCase Tabs[] = {
    {"tabTrIdGen", "Tranz azon gen", tkTransactionIdGeneration, "pgcTrIdGen", "TrIdGen"},
    {"tabWf3", "Háromszereplos fizetés", tkThreePartyPayment, "pgcWf3", "Kxf3"},
    {"tabKxf2", "Kétszereplos fizetés", tkTwoPartyPayment, "pgcKxf2", "Kxf2"},
    {"tabKxfLezaras", "Fizetés lezaras", tkPaymentClosing, "pgcKxfLezaras", "KxfLezaras"},
    {"tabTrLek", "Tranzakció lekérdezés", tkTransactionQuery, "pgcTrLek", "TrLek"},
    {"tabFizJovairas", "Fizetés jóváírás", tkPaymentCrediting, "pgcFizJovairas", "FizJovairas"},
};

inline std::string Text(const QString &text)
{
    return text.toStdString();
}

class Window : public test::TempFolderTest {
  protected:
    struct Message {
        std::string text;
        std::string caption;
        std::string action = {}; // the box's second button, when it had one
    };
    struct CursorCall {
        bool busy;
        std::string status;   // panel 0 at the moment of the call
        std::string exchange; // the exchange panel then
    };

    void SetUp() override
    {
        TempFolderTest::SetUp();
        // Not the user's own certificates: a folder with no database lists none.
        setenv("ZKT_CERT_DB", (FFolder / "no-database").c_str(), 1);
    }
    void TearDown() override
    {
        FWindow.reset();
        TempFolderTest::TearDown();
    }

    std::string WriteIni(const std::string &shopAddress = "http://shop:8480",
                         const std::string &bankAddress = "http://bank:8480",
                         const std::string &webCustomerUrl = "http://bank/fizetes",
                         const std::string &shopContext = ShopContext,
                         const std::string &bankContext = BankContext)
    {
        return WriteFile("ZAMKosarixTool.ini", ConfigFileText({.FShopServerAddress = shopAddress,
                                                               .FShopServerContext = shopContext,
                                                               .FBankServerAddress = bankAddress,
                                                               .FBankServerContext = bankContext,
                                                               .FWebCustomerUrl = webCustomerUrl}));
    }

    WindowHooks RecordingHooks()
    {
        WindowHooks hooks;
        hooks.ShowMessage = [this](const QString &text, const QString &caption) {
            FMessages.push_back({Text(text), Text(caption)});
        };
        hooks.ShowMessageWithAction = [this](const QString &text, const QString &caption,
                                             const QString &action) {
            FMessages.push_back({Text(text), Text(caption), Text(action)});
            return FTakeAction;
        };
        hooks.SetClipboardText = [this](const QString &text) { FClipboard = Text(text); };
        // Left empty, the real start runs the program and reports its end.
        if (!FRealProgramStart)
            hooks.StartProgram = [this](const QString &program, const QStringList &arguments,
                                        ProgramEnded) {
                FStarted.push_back(Text(program));
                for (const QString &argument : arguments)
                    FStarted.push_back(Text(argument));
            };
        hooks.SetWaitCursor = [this](bool busy) {
            FCursor.push_back({busy, FWindow ? Text(FWindow->StatusText(0)) : "",
                               FWindow ? Text(FWindow->StatusText(ExchangePanel)) : ""});
        };
        hooks.AskPassword = [this](std::string_view) {
            ++FPasswordAsks;
            if (FPasswordAnswers.empty())
                return FPassword;
            auto answer = FPasswordAnswers.front();
            FPasswordAnswers.pop_front();
            return answer;
        };
        hooks.ChooseFolder = [this](const QString &) {
            return QString::fromStdString(FFolderChosen);
        };
        hooks.ChooseSaveFile = [this](const QString &, const QString &) {
            return QString::fromStdString(FFileChosen);
        };
        return hooks;
    }

    // Creates the window (its creation step reads iniPath, and only that) and
    // shows it. Its transaction log is LogPath() in the test's folder.
    TfmMain &Open(const std::string &iniPath, std::vector<std::string> arguments = {})
    {
        return Open(std::vector<std::string>{iniPath}, std::move(arguments));
    }
    TfmMain &Open(std::vector<std::string> iniPaths, std::vector<std::string> arguments = {})
    {
        FWindow = std::make_unique<TfmMain>(
            MainWindowSetup{std::move(iniPaths), std::move(arguments), RecordingHooks(),
                            LogPath().string(), FHistoryPath, FProfilesFolder, FSettingsPath});
        FWindow->show();
        return *FWindow;
    }

    // The window shown and active, so that the focus moves for real.
    TfmMain &OpenActive(const std::string &iniPath)
    {
        TfmMain &window = Open(iniPath);
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        return window;
    }
    NameValueGrid *Grid(TTransactionKind kind) const { return FWindow->Tab(kind).Input; }

    std::filesystem::path LogPath() const { return FFolder / "ZAMKosarixTool.log"; }

    template <class Control>
    Control *Find(const QString &name) const
    {
        auto *control = FWindow->findChild<Control *>(name);
        EXPECT_NE(control, nullptr) << name.toStdString();
        return control;
    }
    bool Visible(const char *name) const { return Find<QWidget>(name)->isVisible(); }

    void SelectTab(const char *tab)
    {
        auto *tabs = Find<QTabWidget>("pgcKosarixTranzakciok");
        tabs->setCurrentWidget(Find<QWidget>(tab));
    }
    void SelectDirect(bool direct)
    {
        Find<QRadioButton>(direct ? "rdbCallMWAccess" : "rdbCallKosarixService")->click();
    }
    // The captions of the inner pages the tab offers.
    std::vector<std::string> OfferedPages(const char *pagesName) const
    {
        auto *pages = Find<QTabWidget>(pagesName);
        std::vector<std::string> offered;
        for (int page = 0; page < pages->count(); ++page)
            if (pages->isTabVisible(page))
                offered.push_back(Text(pages->tabText(page)));
        return offered;
    }

    std::unique_ptr<TfmMain> FWindow;
    std::vector<Message> FMessages;
    bool FTakeAction = false; // the answer of a box with an action button
    bool FRealProgramStart = false;
    std::vector<std::string> FStarted;
    std::vector<CursorCall> FCursor;
    std::string FClipboard;
    std::optional<std::string> FPassword;
    // Answers for the next questions, one each, before FPassword serves the rest.
    std::deque<std::optional<std::string>> FPasswordAnswers;
    int FPasswordAsks = 0;
    std::string FFolderChosen; // empty: the choice is cancelled
    std::string FFileChosen;   // empty: the choice is cancelled
    // What the window is given besides its INI file; empty: none.
    std::string FHistoryPath;
    std::string FProfilesFolder;
    std::string FSettingsPath;
};

} // namespace zkt::ui::windowtest
