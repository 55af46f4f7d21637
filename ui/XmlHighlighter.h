#pragma once

#include <QStringView>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QTimer>

class QPlainTextEdit;
class QTextBlock;

namespace zkt::ui {

// The colours of the pieces of a line of XML.
struct LineFormats {
    const QTextCharFormat &name;
    const QTextCharFormat &attribute;
    const QTextCharFormat &value;
    const QTextCharFormat &text;
    const QTextCharFormat &comment;
};

// The line feeds and the line separators of a pane's text, counted in one pass.
struct LineBreaks {
    qsizetype feeds = 0;
    qsizetype separators = 0;
};
LineBreaks CountLineBreaks(QStringView text);

// Colours the XML in a pane: element names, attribute names and values, text
// and comments (declarations and other such markup with them), in colours
// taken from the pane's palette so that they read on its base colour. What is
// not XML is coloured as text.
//
// The work is bounded for big answers. Colouring a line makes the pane lay it
// out at once, which the pane otherwise does only for the lines it shows: so a
// document of more than EagerBlockCount lines is coloured where the pane shows
// it, as it comes into view, and a line longer than MaxColouredLength (the
// one-line answer of a big query, megabytes long) is left plain; formatted,
// its lines are short. Such a document is coloured by hand, with the
// highlighter detached: attached, it would work through every character of
// the text when it comes in. Every line is still scanned once then, for the
// state that runs on to the next one.
class XmlHighlighter : public QSyntaxHighlighter {
    Q_OBJECT

  public:
    static constexpr int MaxColouredLength = 100000;
    static constexpr int EagerBlockCount = 5000;

    // Colours the pane's document from now on; the pane owns the highlighter.
    explicit XmlHighlighter(QPlainTextEdit *pane);

    // Marks the pane to be coloured. Its highlighter is made when the pane
    // first gets text: most of the window's panes never do, and each
    // highlighter follows every repaint of its pane.
    static void ColourWhenFilled(QPlainTextEdit *pane);
    // The pane's highlighter, made now if the pane waits for one; null for a
    // pane that is not coloured.
    static XmlHighlighter *Of(QPlainTextEdit *pane);

    // Puts text into the pane. A text with a line too long to colour goes in
    // with the highlighter detached: attached, it would still walk every
    // character of that line once, for nothing. It comes back with the next
    // text whose lines it colours.
    void SetPaneText(const QString &text);
    // The same, for a text whose lines the caller has counted already (line
    // feeds and line separators, plus one): a big answer is not walked again.
    void SetPaneText(const QString &text, qsizetype lines);

  protected:
    void highlightBlock(const QString &text) override;

  private:
    void ColourShownBlocks();
    LineFormats Formats() const;
    // Notes, in each block of the pane's new text, the state its last line ends in.
    void NoteLineStates();
    // Colours one block as the highlighter would, itself detached.
    void ColourByHand(QTextBlock block);
    void ForgetColours(int from, int charsRemoved, int charsAdded);
    // Whether every line is coloured as it comes, rather than where it is shown.
    bool ColoursEveryLine() const;

    QPlainTextEdit *FPane;
    // Runs ColourShownBlocks from the event loop, never inside a colouring pass.
    QTimer FShownChanged;
    bool FColouringShown = false;
    // The pane holds a big text, coloured by hand where it is shown.
    bool FColouredByHand = false;
    // The lines of the last text put in: a block may hold many of them.
    qsizetype FTextLines = 0;
    QTextCharFormat FName;
    QTextCharFormat FAttribute;
    QTextCharFormat FValue;
    QTextCharFormat FText;
    QTextCharFormat FComment;
};

} // namespace zkt::ui
