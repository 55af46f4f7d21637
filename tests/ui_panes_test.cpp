// The xml pages' panes: the formatted view, colouring, the find bar, the curl
// command of a request and saving an exchange, on real widgets offscreen
// against a loopback server.

#include "core/Base64.h"
#include "services/CurlCommand.h"
#include "tests/LoopbackServer.h"
#include "tests/WindowTest.h"
#include "ui/PaneTexts.h"
#include "ui/XmlHighlighter.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace zkt::ui {
namespace {

using namespace windowtest;
using test::LoopbackServer;

// A startWorkflowSynch answer carrying a one-record workflow answer.
LoopbackServer::Answer WorkflowStarted()
{
    const std::string answer = "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><workflowanswer>"
                               "<messagelist><message>SIKER</message></messagelist><resultset>"
                               "<record><id>T-1</id></record></resultset></workflowanswer>";
    return {200, "text/xml; charset=utf-8",
            "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
            "<r:answer xmlns:r=\"urn:x\"><return><instanceId>WF-1</instanceId><result>" +
                Base64Encode(answer) + "</result></return></r:answer></e:Body></e:Envelope>"};
}

class Panes : public Window {
  protected:
    // A direct send of the identifier tab, against the loopback server.
    TfmMain &OpenAndSend()
    {
        FServer.SetAnswer(WorkflowStarted());
        TfmMain &window = Open(WriteIni(Unreachable, FServer.Url(""), "", "", BankContext));
        SelectDirect(true);
        SelectTab("tabTrIdGen");
        Find<QPushButton>("btnSend")->click();
        return window;
    }
    QString Pane(const char *name) const { return Find<QPlainTextEdit>(name)->toPlainText(); }

    // Outlives the window, whose transport may still hold a connection to it.
    LoopbackServer FServer;
};

TEST_F(Panes, FormattedShowsTheDocumentsIndentedAndUntickedTheRawTextAgain)
{
    OpenAndSend();
    const QString raw = Pane("edtTrIdGenSoapXmlInput");
    ASSERT_EQ(raw, RawXmlPaneText(FServer.LastRequest().body).remove('\r'));
    ASSERT_FALSE(Find<QCheckBox>("chkTrIdGenMWAccessFormatted")->isChecked());

    Find<QCheckBox>("chkTrIdGenMWAccessFormatted")->click();
    // The start document is decoded in its argument: its variables are elements.
    const std::string formatted = Text(Pane("edtTrIdGenSoapXmlInput"));
    EXPECT_NE(formatted.find("      <arg1 xsi:type=\"xsd:string\">\n        <StartWorkflow>\n"),
              std::string::npos)
        << formatted;
    EXPECT_NE(formatted.find("\n            <isPOSID>#02299991</isPOSID>\n"), std::string::npos);
    EXPECT_NE(Text(Pane("edtTrIdGenSoapXmlOutput")).find("\n      <return>\n"), std::string::npos);
    // One choice for every page, kept for the run: the next send shows formatted too.
    EXPECT_TRUE(Find<QCheckBox>("chkTrLekKosarixServiceFormatted")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>("chkTrIdGenWfXmlFormatted")->isChecked());
    Find<QPushButton>("btnSend")->click();
    EXPECT_EQ(Text(Pane("edtTrIdGenSoapXmlInput")), formatted);

    // Text that is no document stays as it is; an edit by hand is kept.
    Find<QPlainTextEdit>("edtTrIdGenSoapXmlOutput")->setPlainText("nem xml <");
    Find<QCheckBox>("chkTrIdGenWfXmlFormatted")->click();
    EXPECT_FALSE(Find<QCheckBox>("chkTrIdGenMWAccessFormatted")->isChecked());
    EXPECT_EQ(Pane("edtTrIdGenSoapXmlInput"), raw);
    EXPECT_EQ(Pane("edtTrIdGenSoapXmlOutput"), "nem xml <");
    Find<QCheckBox>("chkTrIdGenWfXmlFormatted")->click();
    EXPECT_EQ(Pane("edtTrIdGenSoapXmlOutput"), "nem xml <");
}

// The colours a pane's highlighter gave a line.
QList<QTextLayout::FormatRange> Colours(const QTextBlock &block)
{
    return block.layout()->formats();
}

// Lets the panes take in what they now show: lines come into view from the event loop.
void Settle()
{
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents();
}

TEST_F(Panes, AFiveMegabyteAnswerIsColouredWhereItIsShown)
{
    Open(WriteIni());
    SelectDirect(true);
    SelectTab("tabTrLek");
    Find<QTabWidget>("pgcTrLek")->setCurrentWidget(Find<QWidget>("shtTrLekMWAccess"));
    std::string answer = "<?xml version=\"1.0\"?><workflowanswer><resultset>";
    while (answer.size() < 5'000'000)
        answer += "<record><id a=\"1\">T-1</id><!-- c --></record>";
    answer += "</resultset></workflowanswer>";
    auto *pane = Find<QPlainTextEdit>("edtTrLekSoapXmlOutput");
    const QTextDocument *document = pane->document();

    // On one line the answer is left plain: colouring would lay out megabytes at once.
    PaneTexts texts;
    texts.Show(pane, answer, RawXmlPaneText);
    Settle();
    ASSERT_EQ(document->blockCount(), 1);
    EXPECT_TRUE(Colours(document->firstBlock()).empty());

    texts.SetFormatted(true);
    Settle();
    ASSERT_GT(document->blockCount(), XmlHighlighter::EagerBlockCount);
    // The first block holds the first lines: a big text goes in as blocks of many lines.
    const auto top = Colours(document->firstBlock());
    ASSERT_FALSE(top.empty());
    EXPECT_EQ(top.front().start, 0);
    // Element names, attribute names, values, text and comments differ.
    QSet<QRgb> colours;
    for (int line = 0; line < 6; ++line)
        for (const auto &range : Colours(document->findBlockByNumber(line)))
            colours.insert(range.format.foreground().color().rgba());
    EXPECT_EQ(colours.size(), 5);

    // Lines are coloured as they come into view, and only then.
    const QTextBlock middle = document->findBlockByNumber(document->blockCount() / 2);
    EXPECT_TRUE(Colours(middle).empty());
    pane->setTextCursor(QTextCursor(middle));
    pane->centerCursor();
    Settle();
    EXPECT_FALSE(Colours(middle).empty());
    EXPECT_TRUE(Colours(document->lastBlock()).empty());
}

// A big text is coloured by hand where it is shown: a line carries on what
// the lines before it left open, and a line typed into is coloured again.
TEST(BigPaneColours, CarryTheStateOnAndFollowAnEdit)
{
    QPlainTextEdit pane;
    pane.resize(400, 300);
    XmlHighlighter::ColourWhenFilled(&pane);
    XmlHighlighter *highlighter = XmlHighlighter::Of(&pane);
    ASSERT_NE(highlighter, nullptr);
    pane.show();
    // A carriage return alone ends a block too, as it may in a raw answer.
    QString text = "<!-- a comment\r";
    for (int line = 0; line < 2 * XmlHighlighter::EagerBlockCount; ++line)
        text += "<a b=\"1\">t</a>\n";
    text += "-->\n";
    for (int line = 0; line < 2 * XmlHighlighter::EagerBlockCount; ++line)
        text += "<a b=\"1\">t</a>\n";
    highlighter->SetPaneText(text);
    QTextDocument *document = pane.document();

    // Deep in the comment, a line is coloured as comment when shown, and only then.
    const QTextBlock inComment = document->findBlockByNumber(XmlHighlighter::EagerBlockCount);
    EXPECT_TRUE(Colours(inComment).empty());
    pane.setTextCursor(QTextCursor(inComment));
    pane.centerCursor();
    Settle();
    const auto comment = Colours(inComment);
    ASSERT_EQ(comment.size(), 1);
    EXPECT_TRUE(comment.front().format.fontItalic());
    EXPECT_EQ(comment.front().length, inComment.length() - 1);

    // The comment's last line is comment to its end, shown at the top, so
    // that it is coloured from the state its line before was left in.
    const QTextBlock end = document->find("-->").block();
    pane.verticalScrollBar()->setValue(end.blockNumber());
    Settle();
    ASSERT_EQ(pane.cursorForPosition(QPoint(0, 0)).block(), end);
    ASSERT_EQ(Colours(end).size(), 1);
    EXPECT_TRUE(Colours(end).front().format.fontItalic());

    // After it, the same line is markup: a name first.
    const QTextBlock after = document->findBlockByNumber(3 * XmlHighlighter::EagerBlockCount);
    pane.setTextCursor(QTextCursor(after));
    pane.centerCursor();
    Settle();
    ASSERT_FALSE(Colours(after).empty());
    EXPECT_EQ(Colours(after).front().start, 0);
    EXPECT_EQ(Colours(after).front().length, 2); // "<a"
    EXPECT_FALSE(Colours(after).front().format.fontItalic());

    // Text typed at its start is text, and the name moves on.
    QTextCursor typing(after);
    typing.insertText("xy");
    Settle();
    const auto typed = Colours(document->findBlockByNumber(3 * XmlHighlighter::EagerBlockCount));
    ASSERT_GE(typed.size(), 2);
    EXPECT_EQ(typed[0].start, 0);
    EXPECT_EQ(typed[0].length, 2);
    EXPECT_EQ(typed[0].format.fontWeight(), QFont::Bold);
    EXPECT_EQ(typed[1].start, 2);
}

TEST_F(Panes, TheFindBarSelectsCountsGoesRoundAndCloses)
{
    Open(WriteIni());
    SelectTab("tabTrIdGen");
    auto *pane = Find<QPlainTextEdit>("edtTrIdGenSoapXmlInput");
    pane->setPlainText("<a>\n  <b>Rec</b>\n  <b>rec</b>\n  <b>REC</b>\n</a>");
    auto *bar = Find<QWidget>("pnlTrIdGenMWAccessFind");
    auto *edit = Find<QLineEdit>("edtTrIdGenMWAccessFind");
    auto *count = Find<QLabel>("lblTrIdGenMWAccessFindCount");
    ASSERT_TRUE(bar->isHidden());

    QTest::keyClick(pane, Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(bar->isHidden());
    QTest::keyClicks(edit, "rec");
    // Finding as one types selects the first match, any case.
    EXPECT_EQ(pane->textCursor().selectionStart(), 9);
    EXPECT_EQ(Text(pane->textCursor().selectedText()), "Rec");
    EXPECT_EQ(Text(count->text()), "1 / 3");

    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QWidget *target;
        const char *selected;
        const char *count;
    };
    const Step steps[] = {
        {Qt::Key_F3, Qt::NoModifier, pane, "rec", "2 / 3"},
        {Qt::Key_Return, Qt::NoModifier, edit, "REC", "3 / 3"},
        {Qt::Key_F3, Qt::NoModifier, pane, "Rec", "1 / 3"},    // round the end
        {Qt::Key_F3, Qt::ShiftModifier, pane, "REC", "3 / 3"}, // and back round the start
        {Qt::Key_Return, Qt::ShiftModifier, edit, "rec", "2 / 3"},
    };
    for (const Step &step : steps) {
        QTest::keyClick(step.target, step.key, step.modifiers);
        EXPECT_EQ(Text(pane->textCursor().selectedText()), step.selected) << step.count;
        EXPECT_EQ(Text(count->text()), step.count);
    }

    // No match: the selection stays where it was.
    QTest::keyClicks(edit, "x");
    EXPECT_EQ(Text(count->text()), "Nincs találat");
    EXPECT_EQ(Text(pane->textCursor().selectedText()), "rec");
    // A new text in the pane is counted again.
    edit->setText("b");
    pane->setPlainText("<b/><b/>");
    EXPECT_EQ(Text(count->text()), "2 találat");

    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_TRUE(bar->isHidden());
}

TEST_F(Panes, CurlAndSaveTakeTheExchangeThePanesShow)
{
    Open(WriteIni(Unreachable, FServer.Url(""), "", "", BankContext));
    SelectDirect(true);
    SelectTab("tabTrIdGen");
    // Before any send there is nothing to copy or save.
    Find<QAction>("mnuTrIdGenSoapXmlInputCopyAsCurl")->trigger();
    EXPECT_EQ(Text(FWindow->StatusText(0)), "Nincs elküldött kérés.");
    Find<QAction>("mnuTrIdGenMWAccessSave")->trigger();
    EXPECT_EQ(Text(FWindow->StatusText(0)), "Nincs mit menteni.");

    FServer.SetAnswer(WorkflowStarted());
    Find<QPushButton>("btnSend")->click();
    const auto sent = FServer.LastRequest();
    Find<QAction>("mnuTrIdGenSoapXmlInputCopyAsCurl")->trigger();
    EXPECT_EQ(FClipboard, CurlCommand(FServer.Url(BankContext), sent.body));
    EXPECT_EQ(Text(FWindow->StatusText(0)), "A curl parancs a vágólapon.");

    // A cancelled choice saves nothing.
    Find<QAction>("mnuTrIdGenWfXmlSave")->trigger();
    EXPECT_TRUE(FMessages.empty());
    FFolderChosen = (FFolder / "exchange").string();
    // A file of an earlier save, readable by all, and a part a broken one left.
    std::filesystem::create_directories(FFolder / "exchange");
    for (const char *name : {"exchange/soap-request.xml", "exchange/soap-response.xml.part"}) {
        WriteFile(name, "old");
        std::filesystem::permissions(FFolder / name, std::filesystem::perms::owner_all |
                                                         std::filesystem::perms::group_read |
                                                         std::filesystem::perms::others_read);
    }
    Find<QAction>("mnuTrIdGenWfXmlSave")->trigger();
    EXPECT_EQ(Text(FWindow->StatusText(0)), "Mentve: " + FFolderChosen);
    const auto saved = FFolder / "exchange";
    EXPECT_EQ(test::ReadFile(saved / "soap-request.xml"), sent.body);
    EXPECT_EQ(test::ReadFile(saved / "soap-response.xml"), WorkflowStarted().body);
    EXPECT_EQ(test::ReadFile(saved / "start-document.xml"), FWindow->InputXml()->Text());
    EXPECT_NE(test::ReadFile(saved / "answer-document.xml").find("<id>T-1</id>"),
              std::string::npos);
    // They keep card data as it travelled: their owner's alone, whatever was there.
    for (const auto &file : std::filesystem::directory_iterator(saved))
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << file.path();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(saved),
                            std::filesystem::directory_iterator()),
              4); // the broken part went

    // A folder that cannot be written: the failure's box, nothing else changes.
    FFolderChosen = (FFolder / "exchange" / "soap-request.xml" / "x").string();
    Find<QAction>("mnuTrIdGenMWAccessSave")->trigger();
    ASSERT_EQ(FMessages.size(), 1u);
    EXPECT_EQ(FMessages[0].caption, "Hiba!");
    EXPECT_NE(FMessages[0].text.find("Cannot make the folder"), std::string::npos);
    EXPECT_EQ(test::ReadFile(saved / "soap-request.xml"), sent.body);
}

} // namespace
} // namespace zkt::ui
