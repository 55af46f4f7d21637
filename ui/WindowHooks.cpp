#include "ui/WindowHooks.h"

#include "ui/QtText.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace zkt::ui {

namespace {

void ShowMessageBox(const QString &text, const QString &caption)
{
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok,
                    QApplication::activeWindow());
    // The text is often a server's (a faultstring): shown as it is, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool ShowMessageBoxWithAction(const QString &text, const QString &caption, const QString &action)
{
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    const QAbstractButton *button = box.addButton(action, QMessageBox::ActionRole);
    // Escape and closing the box are OK, the action only by its button.
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
    return box.clickedButton() == button;
}

// Started apart from Qt's own children and never killed: a browser the
// command leaves running lives on after the window. Its end is looked for
// while the application runs; the first look comes at once, for a command
// that fails straight away.
void StartProgram(const QString &program, const QStringList &arguments, ProgramEnded ended)
{
    std::vector<std::string> words{program.toStdString()};
    for (const QString &argument : arguments)
        words.push_back(argument.toStdString());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (const int error = posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ)) {
        QTimer::singleShot(
            0, qApp, [ended, error] { ended({QString::fromLocal8Bit(std::strerror(error))}); });
        return;
    }
    auto *watch = new QTimer(qApp);
    watch->setInterval(100);
    QObject::connect(watch, &QTimer::timeout, watch, [watch, child, ended] {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) != child)
            return;
        watch->deleteLater();
        ProgramOutcome outcome;
        if (WIFEXITED(status))
            outcome.exitStatus = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            outcome.signal = WTERMSIG(status);
        ended(outcome);
    });
    watch->start();
}

void SetWaitCursor(bool busy)
{
    // The override stack is kept one deep: the design knows only "hourglass" and "default".
    if (busy) {
        if (!QApplication::overrideCursor())
            QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }
}

std::optional<std::string> AskPassword(std::string_view tokenName)
{
    bool accepted = false;
    const QString password = QInputDialog::getText(
        QApplication::activeWindow(), QApplication::applicationName(),
        QString("Password of the certificate database (%1):").arg(ToQString(tokenName)),
        QLineEdit::Password, {}, &accepted);
    if (!accepted)
        return std::nullopt;
    return password.toStdString();
}

} // namespace

WindowHooks WithRealHooks(WindowHooks hooks)
{
    if (!hooks.ShowMessage)
        hooks.ShowMessage = ShowMessageBox;
    if (!hooks.SetClipboardText)
        hooks.SetClipboardText = [](const QString &text) {
            QApplication::clipboard()->setText(text);
        };
    if (!hooks.ShowMessageWithAction)
        hooks.ShowMessageWithAction = ShowMessageBoxWithAction;
    if (!hooks.StartProgram)
        hooks.StartProgram = StartProgram;
    if (!hooks.SetWaitCursor)
        hooks.SetWaitCursor = SetWaitCursor;
    if (!hooks.AskPassword)
        hooks.AskPassword = AskPassword;
    if (!hooks.ChooseFolder)
        hooks.ChooseFolder = [](const QString &caption) {
            return QFileDialog::getExistingDirectory(QApplication::activeWindow(), caption);
        };
    if (!hooks.ChooseSaveFile)
        hooks.ChooseSaveFile = [](const QString &caption, const QString &filter) {
            return QFileDialog::getSaveFileName(QApplication::activeWindow(), caption, QString(),
                                                filter);
        };
    return hooks;
}

} // namespace zkt::ui
