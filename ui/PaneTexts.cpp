#include "ui/PaneTexts.h"

#include "core/Text.h"
#include "ui/QtText.h"

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextDocument>

namespace zkt::ui {

void PaneTexts::Show(QPlainTextEdit *pane, const std::string &bytes, Decoder decode)
{
    const auto shown = FShown.find(pane);
    if (shown != FShown.end() && shown->second.revision == pane->document()->revision() &&
        shown->second.bytes == bytes)
        return;
    pane->setPlainText(decode(bytes));
    FShown[pane] = {pane->document()->revision(), bytes};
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
    if (IsValidUtf8(bytes))
        return ToQString(bytes);
    const QByteArray raw = QByteArray::fromStdString(bytes);
    static const QRegularExpression declared(R"(^\s*<\?xml[^>]*encoding\s*=\s*["']([^"']+)["'])");
    if (const auto match = declared.match(QString::fromLatin1(raw.left(200))); match.hasMatch()) {
        QStringDecoder decoder(match.captured(1).toLatin1().constData());
        if (decoder.isValid())
            return decoder(raw);
    }
    return QString::fromLatin1(raw);
}

} // namespace zkt::ui
