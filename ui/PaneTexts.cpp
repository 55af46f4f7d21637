#include "ui/PaneTexts.h"

#include <QPlainTextEdit>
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

} // namespace zkt::ui
