#include "ui/XmlHighlighter.h"

#include <QPalette>
#include <QPlainTextEdit>
#include <QTextBlock>

#include <algorithm>

namespace zkt::ui {

namespace {

// Where the scan stands at the end of a line, carried to the next one.
enum ScanState {
    InContent = 0,
    InTag,
    InDoubleQuotedValue,
    InSingleQuotedValue,
    InComment,
    InCData,
    InMarkup, // <? ?> and <! > other than comments and CDATA
};

QColor Blend(const QColor &colour, const QColor &toward, double share)
{
    return QColor::fromRgbF(
        static_cast<float>(colour.redF() * (1 - share) + toward.redF() * share),
        static_cast<float>(colour.greenF() * (1 - share) + toward.greenF() * share),
        static_cast<float>(colour.blueF() * (1 - share) + toward.blueF() * share));
}

QColor Rotated(const QColor &colour, int degrees)
{
    const QColor hsl = colour.toHsl();
    return QColor::fromHsl((std::max(hsl.hslHue(), 0) + degrees) % 360, hsl.hslSaturation(),
                           hsl.lightness());
}

QTextCharFormat Coloured(const QColor &colour)
{
    QTextCharFormat format;
    format.setForeground(colour);
    return format;
}

// Marks a line coloured: it stays coloured when it changes, wherever it is.
class ColouredLine : public QTextBlockUserData {};

bool HasLineLongerThan(const QString &text, qsizetype length)
{
    qsizetype start = 0;
    for (qsizetype end = text.indexOf('\n'); end >= 0; end = text.indexOf('\n', start)) {
        if (end - start > length)
            return true;
        start = end + 1;
    }
    return text.size() - start > length;
}

bool IsNameEnd(QChar c)
{
    return c.isSpace() || c == '>' || c == '/' || c == '=' || c == '"' || c == '\'';
}

// Scans one line from the state the last one ended in, handing each piece
// that is not empty to colour(from, to, format); returns the state at its end.
template <typename Colour>
int ScanLine(QStringView line, int state, const LineFormats &formats, Colour colour)
{
    const qsizetype length = line.size();
    qsizetype at = 0;
    auto piece = [&colour](qsizetype from, qsizetype to, const QTextCharFormat &format) {
        if (to > from)
            colour(from, to, format);
    };
    // Colours up to and including the end mark, or to the end of the line.
    auto through = [&](QStringView end, const QTextCharFormat &format, int after) {
        const qsizetype found = line.indexOf(end, at);
        const qsizetype stop = found < 0 ? length : found + end.size();
        piece(at, stop, format);
        at = stop;
        if (found >= 0)
            state = after;
    };

    while (at < length) {
        switch (state) {
        case InContent: {
            qsizetype open = line.indexOf(u'<', at);
            if (open < 0)
                open = length;
            piece(at, open, formats.text);
            at = open;
            if (at >= length)
                break;
            // Most marks open an element: its next character says so at once.
            const QChar next = at + 1 < length ? line[at + 1] : QChar();
            const QStringView rest = line.sliced(at);
            if (next == u'!' && rest.startsWith(u"<!--")) {
                state = InComment;
            } else if (next == u'!' && rest.startsWith(u"<![CDATA[")) {
                piece(at, at + 9, formats.comment);
                at += 9;
                state = InCData;
            } else if (next == u'?' || next == u'!') {
                state = InMarkup;
            } else {
                qsizetype end = at + (next == u'/' ? 2 : 1);
                while (end < length && !IsNameEnd(line[end]))
                    ++end;
                piece(at, end, formats.name);
                at = end;
                state = InTag;
            }
            break;
        }
        case InTag: {
            const QChar c = line[at];
            if (c.isSpace() || c == u'=') {
                ++at;
            } else if (c == u'>' || c == u'/') {
                piece(at, at + 1, formats.name);
                ++at;
                if (c == u'>')
                    state = InContent;
            } else if (c == u'"' || c == u'\'') {
                piece(at, at + 1, formats.value);
                ++at;
                state = c == u'"' ? InDoubleQuotedValue : InSingleQuotedValue;
            } else {
                qsizetype end = at;
                while (end < length && !IsNameEnd(line[end]))
                    ++end;
                piece(at, end, formats.attribute);
                at = end;
            }
            break;
        }
        case InDoubleQuotedValue:
            through(u"\"", formats.value, InTag);
            break;
        case InSingleQuotedValue:
            through(u"'", formats.value, InTag);
            break;
        case InComment:
            through(u"-->", formats.comment, InContent);
            break;
        case InCData: {
            const qsizetype end = line.indexOf(u"]]>", at);
            const qsizetype stop = end < 0 ? length : end;
            piece(at, stop, formats.text);
            at = stop;
            if (end >= 0) {
                piece(at, at + 3, formats.comment);
                at += 3;
                state = InContent;
            }
            break;
        }
        case InMarkup:
            through(u">", formats.comment, InContent);
            break;
        default:
            state = InContent;
        }
    }
    return state;
}

// Set on a pane that gets its highlighter with its first text.
constexpr const char *ColouredWhenFilled = "colouredWhenFilled";

} // namespace

void XmlHighlighter::ColourWhenFilled(QPlainTextEdit *pane)
{
    pane->setProperty(ColouredWhenFilled, true);
    // Text typed or pasted in; PaneTexts asks for the highlighter before it fills a pane.
    connect(
        pane, &QPlainTextEdit::textChanged, pane, [pane] { Of(pane); }, Qt::SingleShotConnection);
}

XmlHighlighter *XmlHighlighter::Of(QPlainTextEdit *pane)
{
    if (auto *highlighter =
            pane->findChild<XmlHighlighter *>(QString(), Qt::FindDirectChildrenOnly))
        return highlighter;
    if (!pane->property(ColouredWhenFilled).toBool())
        return nullptr;
    return new XmlHighlighter(pane);
}

XmlHighlighter::XmlHighlighter(QPlainTextEdit *pane) : QSyntaxHighlighter(pane), FPane(pane)
{
    setDocument(pane->document());
    FShownChanged.setSingleShot(true);
    FShownChanged.setInterval(0);
    connect(&FShownChanged, &QTimer::timeout, this, &XmlHighlighter::ColourShownBlocks);
    connect(pane, &QPlainTextEdit::updateRequest, &FShownChanged, qOverload<>(&QTimer::start));
    connect(pane->document(), &QTextDocument::contentsChange, this, &XmlHighlighter::ForgetColours);
    const QPalette palette = pane->palette();
    // The link colours are made to read on the base colour, light or dark;
    // a share of the text colour tones them down to the weight of text.
    const QColor text = palette.color(QPalette::Text);
    const QColor link = palette.color(QPalette::Link);
    FName = Coloured(link);
    FAttribute = Coloured(Blend(palette.color(QPalette::LinkVisited), text, 0.3));
    FValue = Coloured(Blend(Rotated(link, 120), text, 0.3));
    FText = Coloured(text);
    FText.setFontWeight(QFont::Bold);
    FComment = Coloured(palette.color(QPalette::PlaceholderText));
    FComment.setFontItalic(true);
}

void XmlHighlighter::highlightBlock(const QString &line)
{
    if (line.size() > MaxColouredLength) {
        setCurrentBlockState(InContent);
        return;
    }
    const bool coloured = FColouringShown || currentBlockUserData() || ColoursEveryLine();
    if (coloured && !currentBlockUserData())
        setCurrentBlockUserData(new ColouredLine);
    const int state =
        ScanLine(line, std::max(previousBlockState(), 0), Formats(),
                 [this, coloured](qsizetype from, qsizetype to, const QTextCharFormat &format) {
                     if (coloured)
                         setFormat(static_cast<int>(from), static_cast<int>(to - from), format);
                 });
    setCurrentBlockState(state);
}

bool XmlHighlighter::ColoursEveryLine() const
{
    return document()->blockCount() <= EagerBlockCount && FTextLines <= EagerBlockCount;
}

LineBreaks CountLineBreaks(QStringView text)
{
    // Without a branch per character: the count runs over every character of
    // a big answer, where a mispredicted branch each line costs more than the test.
    LineBreaks breaks;
    for (const QChar c : text) {
        breaks.feeds += c == u'\n';
        breaks.separators += c == QChar::LineSeparator;
    }
    return breaks;
}

void XmlHighlighter::SetPaneText(const QString &text)
{
    const LineBreaks breaks = CountLineBreaks(text);
    SetPaneText(text, breaks.feeds + breaks.separators + 1);
}

void XmlHighlighter::SetPaneText(const QString &text, qsizetype lines)
{
    FTextLines = lines;
    FColouredByHand = false;
    const bool tooLong = HasLineLongerThan(text, MaxColouredLength);
    if (tooLong || lines > EagerBlockCount) {
        // Attached, the highlighter would work through every character of
        // the text at once, lines never shown included.
        setDocument(nullptr);
    } else if (!document()) {
        // Attached to an empty document, so that only the new text is coloured.
        FPane->clear();
        setDocument(FPane->document());
    }
    FPane->setPlainText(text);
    if (!tooLong && lines > EagerBlockCount) {
        NoteLineStates();
        FColouredByHand = true;
    }
}

LineFormats XmlHighlighter::Formats() const
{
    return {FName, FAttribute, FValue, FText, FComment};
}

void XmlHighlighter::NoteLineStates()
{
    // Each block's own text: where the document breaks blocks (line feeds,
    // carriage returns, paragraph separators) is the document's business.
    int state = InContent;
    const auto ignore = [](qsizetype, qsizetype, const QTextCharFormat &) {};
    for (QTextBlock block = FPane->document()->firstBlock(); block.isValid();
         block = block.next()) {
        const QString line = block.text();
        state =
            line.size() > MaxColouredLength ? InContent : ScanLine(line, state, Formats(), ignore);
        block.setUserState(state);
    }
}

void XmlHighlighter::ColourByHand(QTextBlock block)
{
    const QString line = block.text();
    QList<QTextLayout::FormatRange> ranges;
    if (line.size() <= MaxColouredLength)
        block.setUserState(ScanLine(
            line, std::max(block.previous().userState(), 0), Formats(),
            [&ranges](qsizetype from, qsizetype to, const QTextCharFormat &format) {
                ranges.append({static_cast<int>(from), static_cast<int>(to - from), format});
            }));
    block.setUserData(new ColouredLine);
    block.layout()->setFormats(ranges);
    FPane->document()->markContentsDirty(block.position(), block.length());
}

void XmlHighlighter::ForgetColours(int from, int charsRemoved, int charsAdded)
{
    if (!FColouredByHand || FColouringShown)
        return;
    // Text typed into a block coloured by hand: it is coloured again when shown.
    const QTextDocument *paneDocument = FPane->document();
    const QTextBlock end =
        paneDocument->findBlock(from + std::max(charsRemoved, charsAdded)).next();
    for (QTextBlock block = paneDocument->findBlock(from); block.isValid() && block != end;
         block = block.next()) {
        block.setUserData(nullptr);
        block.layout()->clearFormats();
    }
}

void XmlHighlighter::ColourShownBlocks()
{
    if (!FColouredByHand && (!document() || ColoursEveryLine()))
        return;
    const int last =
        FPane->cursorForPosition(QPoint(0, FPane->viewport()->height())).block().blockNumber();
    FColouringShown = true;
    for (QTextBlock block = FPane->cursorForPosition(QPoint(0, 0)).block();
         block.isValid() && block.blockNumber() <= last; block = block.next()) {
        if (block.userData())
            continue;
        if (FColouredByHand)
            ColourByHand(block);
        else
            rehighlightBlock(block);
    }
    FColouringShown = false;
}

} // namespace zkt::ui
