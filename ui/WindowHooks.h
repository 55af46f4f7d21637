#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zkt::ui {

// How a program started by the window ended.
struct ProgramOutcome {
    QString startFailure; // why it could not be started; empty when it was
    int exitStatus = 0;   // its exit status, when it exited
    int signal = 0;       // the signal that ended it, when one did
    bool Succeeded() const { return startFailure.isEmpty() && exitStatus == 0 && signal == 0; }
};
using ProgramEnded = std::function<void(const ProgramOutcome &outcome)>;

// What the window asks of the desktop. Tests replace these to watch the
// window instead of blocking on a modal box or starting a browser; a hook
// left empty gets the real one.
struct WindowHooks {
    // A modal box with the text, the caption and one OK button.
    std::function<void(const QString &text, const QString &caption)> ShowMessage;
    // The same box with a second button for an action; true when that button was pressed.
    std::function<bool(const QString &text, const QString &caption, const QString &action)>
        ShowMessageWithAction;
    std::function<void(const QString &text)> SetClipboardText;
    // Starts a program with an argument vector, not waiting for it; ended runs
    // later on the window's thread, when it could not be started or once it has
    // ended (a program that outlives the window is never waited for).
    std::function<void(const QString &program, const QStringList &arguments, ProgramEnded ended)>
        StartProgram;
    // The hourglass on (true) or the default cursor back (false).
    std::function<void(bool busy)> SetWaitCursor;
    // The password of the protected certificate database; nothing when refused.
    std::function<std::optional<std::string>(std::string_view tokenName)> AskPassword;
    // A folder the user picks to save into; empty when the choice was cancelled.
    std::function<QString(const QString &caption)> ChooseFolder;
    // A file the user names to save into; empty when the choice was cancelled.
    std::function<QString(const QString &caption, const QString &filter)> ChooseSaveFile;
};

// The hooks with every empty one replaced by the real Qt behaviour.
WindowHooks WithRealHooks(WindowHooks hooks);

} // namespace zkt::ui
