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
    const qsizetype length = line.size();
    int state = std::max(previousBlockState(), 0);
    qsizetype at = 0;
    auto colour = [this, coloured](qsizetype from, qsizetype to, const QTextCharFormat &format) {
        if (coloured && to > from)
            setFormat(static_cast<int>(from), static_cast<int>(to - from), format);
    };
    // Colours up to and including the end mark, or to the end of the line.
    auto through = [&](const QString &end, const QTextCharFormat &format, int after) {
        const qsizetype found = line.indexOf(end, at);
        const qsizetype stop = found < 0 ? length : found + end.size();
        colour(at, stop, format);
        at = stop;
        if (found >= 0)
            state = after;
    };

    while (at < length) {
        switch (state) {
        case InContent: {
            qsizetype open = line.indexOf('<', at);
            if (open < 0)
                open = length;
            colour(at, open, FText);
            at = open;
            if (at >= length)
                break;
            const QStringView rest = QStringView(line).sliced(at);
            if (rest.startsWith(u"<!--")) {
                state = InComment;
            } else if (rest.startsWith(u"<![CDATA[")) {
                colour(at, at + 9, FComment);
                at += 9;
                state = InCData;
            } else if (rest.startsWith(u"<?") || rest.startsWith(u"<!")) {
                state = InMarkup;
            } else {
                qsizetype end = at + (rest.startsWith(u"</") ? 2 : 1);
                while (end < length && !IsNameEnd(line[end]))
                    ++end;
                colour(at, end, FName);
                at = end;
                state = InTag;
            }
            break;
        }
        case InTag: {
            const QChar c = line[at];
            if (c.isSpace() || c == '=') {
                ++at;
            } else if (c == '>' || c == '/') {
                colour(at, at + 1, FName);
                ++at;
                if (c == '>')
                    state = InContent;
            } else if (c == '"' || c == '\'') {
                colour(at, at + 1, FValue);
                ++at;
                state = c == '"' ? InDoubleQuotedValue : InSingleQuotedValue;
            } else {
                qsizetype end = at;
                while (end < length && !IsNameEnd(line[end]))
                    ++end;
                colour(at, end, FAttribute);
                at = end;
            }
            break;
        }
        case InDoubleQuotedValue:
            through("\"", FValue, InTag);
            break;
        case InSingleQuotedValue:
            through("'", FValue, InTag);
            break;
        case InComment:
            through("-->", FComment, InContent);
            break;
        case InCData: {
            const qsizetype end = line.indexOf("]]>", at);
            const qsizetype stop = end < 0 ? length : end;
            colour(at, stop, FText);
            at = stop;
            if (end >= 0) {
                colour(at, at + 3, FComment);
                at += 3;
                state = InContent;
            }
            break;
        }
        case InMarkup:
            through(">", FComment, InContent);
            break;
        default:
            state = InContent;
        }
    }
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
    if (HasLineLongerThan(text, MaxColouredLength)) {
        setDocument(nullptr);
    } else if (!document()) {
        // Attached to an empty document, so that only the new text is coloured.
        FPane->clear();
        setDocument(FPane->document());
    }
    FPane->setPlainText(text);
}

void XmlHighlighter::ColourShownBlocks()
{
    if (!document() || ColoursEveryLine())
        return;
    const int last =
        FPane->cursorForPosition(QPoint(0, FPane->viewport()->height())).block().blockNumber();
    FColouringShown = true;
    for (QTextBlock block = FPane->cursorForPosition(QPoint(0, 0)).block();
         block.isValid() && block.blockNumber() <= last; block = block.next())
        if (!block.userData())
            rehighlightBlock(block);
    FColouringShown = false;
}

} // namespace zkt::ui
