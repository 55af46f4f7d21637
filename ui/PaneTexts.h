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

} // namespace zkt::ui
