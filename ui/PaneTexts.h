#pragma once

#include <QString>

#include <map>
#include <string>

class QPlainTextEdit;

namespace zkt::ui {

// Fills the window's text panes. A pane that already shows exactly the text
// asked for is left alone: laying out the answer of a query of thousands of
// records again at every paging click would take most of a second. The pane's
// document revision tells whether anything (a clear, a user's edit) touched
// it since it was filled.
class PaneTexts {
  public:
    using Decoder = QString (*)(const std::string &bytes);

    // The pane's whole text becomes decode(bytes).
    void Show(QPlainTextEdit *pane, const std::string &bytes, Decoder decode);

  private:
    struct Shown {
        int revision = 0;
        std::string bytes;
    };
    // The panes are the window's and live as long as it does.
    std::map<const QPlainTextEdit *, Shown> FShown;
};

// How the panes decode what they show.

// The start document's ISO-8859-2 bytes, one line per line of the document.
QString StartDocumentPaneText(const std::string &bytes);
// The answer document's UTF-8 lines.
QString AnswerPaneText(const std::string &text);
// A raw SOAP text: UTF-8 unless its declaration names another encoding that
// is known; any other bytes one character each.
QString RawXmlPaneText(const std::string &bytes);

} // namespace zkt::ui
