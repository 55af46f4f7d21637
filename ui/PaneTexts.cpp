/*
 * Decodes bytes into pane text and keeps, for each pane, the bytes, the decoder and the document
 * revision its last fill left. Show and SetFormatted both end in Fill, which indents or decodes,
 * packs a big text into fewer blocks and records the revision. A different revision later means
 * something else changed the pane. The free functions at the end are decoders for Show, except
 * FormattedPaneText, which Fill uses while the panes are formatted.
 */
#include "ui/PaneTexts.h"

#include "core/Text.h"
#include "ui/QtText.h"
#include "ui/XmlHighlighter.h"
#include "xml/XmlFormat.h"

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextDocument>

#include <utility>

namespace zkt::ui {

namespace {

// A text document costs per block: a query answer of 200,000 lines as as many
// blocks takes seconds to fill. A big text goes in as blocks of this many
// lines, held apart by line separators, which show, copy and find as lines.
constexpr int LinesPerBlock = 64;
constexpr qsizetype LinesOfABigText = 1024;

QString InBlocks(QString text, const LineBreaks &breaks)
{
    if (breaks.feeds <= LinesOfABigText)
        return text;
    int line = 0;
    // Only line feeds advance the count: feeds 1 to 63 become separators and the 64th stays, so a
    // block holds 64 lines.
    for (QChar &c : text)
        if (c == u'\n' && ++line % LinesPerBlock != 0)
            c = QChar::LineSeparator;
    return text;
}

} // namespace

void PaneTexts::Show(QPlainTextEdit *pane, const std::string &bytes, Decoder decode)
{
    const auto shown = FShown.find(pane);
    if (shown != FShown.end() && shown->second.revision == pane->document()->revision() &&
        shown->second.bytes == bytes)
        return;
    Shown &filled = FShown[pane];
    filled.bytes = bytes;
    filled.decode = decode;
    Fill(pane, filled);
}

void PaneTexts::SetFormatted(bool formatted)
{
    if (formatted == FFormatted)
        return;
    FFormatted = formatted;
    for (auto &[pane, shown] : FShown) {
        // Text changed since the fill replaces the stored bytes. It is saved as UTF-8, so
        // AnswerPaneText has to replace the earlier decoder.
        if (shown.revision != pane->document()->revision()) {
            shown.bytes = pane->toPlainText().toStdString();
            shown.decode = AnswerPaneText;
        }
        Fill(pane, shown);
    }
}

void PaneTexts::Fill(QPlainTextEdit *pane, Shown &shown) const
{
    QString whole =
        FFormatted ? FormattedPaneText(shown.bytes, shown.decode) : shown.decode(shown.bytes);
    // Joining lines into blocks turns feeds into separators: the lines stay as many.
    const LineBreaks breaks = CountLineBreaks(whole);
    const QString text = InBlocks(std::move(whole), breaks);
    if (auto *highlighter = XmlHighlighter::Of(pane))
        highlighter->SetPaneText(text, breaks.feeds + breaks.separators + 1);
    else
        pane->setPlainText(text);
    // Read after the fill, which itself raises the revision; an earlier value would make the pane
    // look touched.
    shown.revision = pane->document()->revision();
}

QString StartDocumentPaneText(const std::string &bytes)
{
    QStringDecoder decoder("ISO-8859-2");
    QString text = decoder(QByteArray::fromStdString(bytes));
    return text.remove('\r');
}

QString AnswerPaneText(const std::string &text)
{
    return ToQString(text).remove('\r');
}

QString RawXmlPaneText(const std::string &bytes)
{
    // Tested first, so valid UTF-8 is taken as UTF-8 whatever the declaration says.
    if (IsValidUtf8(bytes))
        return ToQString(bytes);
    const QByteArray raw = QByteArray::fromStdString(bytes);
    static const QRegularExpression declared(R"(^\s*<\?xml[^>]*encoding\s*=\s*["']([^"']+)["'])");
    // Latin-1 maps each byte to one character, so the declaration can be searched before the
    // encoding is known.
    if (const auto match = declared.match(QString::fromLatin1(raw.left(200))); match.hasMatch()) {
        QStringDecoder decoder(match.captured(1).toLatin1().constData());
        if (decoder.isValid())
            return decoder(raw);
    }
    return QString::fromLatin1(raw);
}

QString FormattedPaneText(const std::string &bytes, PaneTexts::Decoder decode)
{
    if (const auto formatted = FormattedXml(bytes))
        return ToQString(*formatted);
    return decode(bytes);
}

} // namespace zkt::ui
