#pragma once

#include <QString>

#include <map>
#include <string>

class QPlainTextEdit;

namespace zkt::ui {

// Fills the window's text panes, each with its text as it travelled or, while
// the panes are formatted, with its document indented. A pane that already
// shows exactly the text asked for is left alone: laying out the answer of a
// query of thousands of records again at every paging click would take most
// of a second. The pane's document revision tells whether anything (a clear,
// a user's edit) touched it since it was filled.
class PaneTexts {
  public:
    using Decoder = QString (*)(const std::string &bytes);

    // The pane's whole text becomes decode(bytes), or the document they hold
    // indented while formatted.
    void Show(QPlainTextEdit *pane, const std::string &bytes, Decoder decode);

    // Switches every pane filled so far. A pane touched since it was filled
    // keeps what it holds: its text is taken for what it shows from then on.
    void SetFormatted(bool formatted);
    bool Formatted() const { return FFormatted; }

  private:
    struct Shown {
        int revision = 0;
        std::string bytes;
        Decoder decode = nullptr;
    };
    void Fill(QPlainTextEdit *pane, Shown &shown) const;

    bool FFormatted = false;
    // The panes are the window's and live as long as it does.
    std::map<QPlainTextEdit *, Shown> FShown;
};

// How the panes decode what they show.

// The start document's ISO-8859-2 bytes, one line per line of the document.
QString StartDocumentPaneText(const std::string &bytes);
// The answer document's UTF-8 lines.
QString AnswerPaneText(const std::string &text);
// A raw SOAP text: UTF-8 unless its declaration names another encoding that
// is known; any other bytes one character each.
QString RawXmlPaneText(const std::string &bytes);
// The document the bytes hold, indented, the start document a request carries
// decoded in its place; bytes that are no document as decode shows them.
QString FormattedPaneText(const std::string &bytes, PaneTexts::Decoder decode);

} // namespace zkt::ui
