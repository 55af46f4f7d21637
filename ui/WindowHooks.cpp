#include "ui/WindowHooks.h"

#include "ui/QtText.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>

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
    if (!hooks.StartProgram)
        hooks.StartProgram = [](const QString &program, const QStringList &arguments) {
            return QProcess::startDetached(program, arguments);
        };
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
