/*
 * Drives the window the way a user would and pictures the screen at chosen moments. Each tour
 * finds widgets by object name, sets tabs, grids and radio buttons, clicks, and hands a file name
 * to Take, which lets events run and then calls the external import program. Tours return the
 * number of pictures that failed, so a caller can add the results up. They share one live window
 * and build on what earlier tours left in it: the first creates the folder, the sends fill the
 * query tab, and the picker and pane tours show it. Object names are therefore a contract with the
 * window.
 */
#include "app/ScreenshotTour.h"

#include "core/uTransformator.h"
#include "ui/NameValueGrid.h"
#include "ui/ufmMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace zkt::app {

namespace {

// Lets the window paint and the X server take it in before the picture.
void Settle()
{
    QElapsedTimer timer;
    timer.start();
    // Each round handles the pending events, for 50 ms at most, and then sleeps 10 ms so that the
    // wait does not spin. Timers fire in here too, so code started by a timer can run in the
    // middle of any Take.
    while (timer.elapsed() < 300) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
}

// Saves a picture of the whole screen; false when import failed.
bool Take(const QString &folder, const QString &name)
{
    Settle();
    const QString path = QDir(folder).filePath(name + ".png");
    // execute blocks until import ends, so the window handles no events while the picture is made.
    // It returns a negative number when the program cannot start or crashes, which the test for 0
    // counts as a failure as well.
    const int exitCode = QProcess::execute("import", {"-window", "root", path});
    std::printf("%s %s\n", exitCode == 0 ? "saved" : "FAILED", qPrintable(path));
    return exitCode == 0;
}

// A key pressed and released in a widget, as the keyboard would.
void Press(QWidget *widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
           const QString &text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    // sendEvent delivers at once and does not take ownership, so the event may live on the stack.
    // It goes straight to the widget, whichever one has the focus.
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(widget, &release);
}

} // namespace

// Opens the file-local Take to the history tour, which lives in its own source file.
bool TakeScreenshot(const QString &folder, const QString &name)
{
    return Take(folder, name);
}

int TakeScreenshots(QWidget *window, const QString &folder)
{
    // The other tours do not create the folder, so this one has to run before them. An existing
    // folder is fine.
    QDir().mkpath(folder);
    auto *tabs = window->findChild<QTabWidget *>("pgcKosarixTranzakciok");
    const struct {
        const char *button;
        const char *mode;
    } modes[] = {{"rdbCallKosarixService", "indirect"}, {"rdbCallMWAccess", "direct"}};
    int failures = 0;
    auto take = [&](const QString &name) { failures += Take(folder, name) ? 0 : 1; };
    for (const auto &mode : modes) {
        window->findChild<QRadioButton *>(mode.button)->click();
        // The direct mode comes last and stays on for the signed picture below. File names join
        // the tab's place, its object name and the mode: index 1 holding tabWf3 would give
        // "2-tabWf3-direct".
        for (int index = 0; index < tabs->count(); ++index) {
            tabs->setCurrentIndex(index);
            take(QString("%1-%2-%3")
                     .arg(index + 1)
                     .arg(tabs->widget(index)->objectName())
                     .arg(mode.mode));
        }
    }
    // The signed start document of the three-party tab, when a certificate signs it.
    tabs->setCurrentWidget(window->findChild<QWidget *>("tabWf3"));
    auto *sign = window->findChild<QPushButton *>("btnGenerateSignature");
    // A disabled button means no picture 7, and that is not counted as a failure.
    if (sign->isEnabled()) {
        sign->click();
        take("7-tabWf3-direct-signed");
    }
    return failures;
}

int TakeSendScreenshots(zkt::ui::TfmMain *window, const QString &folder)
{
    auto *tabs = window->findChild<QTabWidget *>("pgcKosarixTranzakciok");
    auto *send = window->findChild<QPushButton *>("btnSend");
    // One send button serves all the tabs, so the wanted tab is brought to the front before the
    // click.
    auto sendFrom = [&](const char *tab) {
        tabs->setCurrentWidget(window->findChild<QWidget *>(tab));
        send->click();
    };
    auto newTransactionId = [&] {
        sendFrom("tabTrIdGen");
        // The identifier is read straight after the click, so this counts on the send coming back
        // only once its answer is in the output grid.
        return window->Tab(tkTransactionIdGeneration).Output->Value("tranz.azon");
    };
    ui::NameValueGrid *threeParty = window->Tab(tkThreePartyPayment).Input;
    ui::NameValueGrid *twoParty = window->Tab(tkTwoPartyPayment).Input;
    int failures = 0;

    // By the merchant server: a three-party and a two-stage card payment, then the query.
    window->findChild<QRadioButton *>("rdbCallKosarixService")->click();
    window->findChild<QCheckBox *>("chkAutoLoadWebInput")->setChecked(false);
    // Every payment gets an identifier of its own. Fetching one leaves tabTrIdGen in front, which
    // is why sendFrom selects the payment tab again afterwards.
    threeParty->SetValue("tranz.azon", newTransactionId());
    sendFrom("tabWf3");
    twoParty->SetValue("tranz.azon", newTransactionId());
    twoParty->SetValue("kartyaLejarat", "1230");
    twoParty->SetValue("ketlepcsos", "true");
    sendFrom("tabKxf2");
    sendFrom("tabTrLek");
    failures += Take(folder, "8-tabTrLek-indirect-answer") ? 0 : 1;
    auto *queryPages = window->findChild<QTabWidget *>("pgcTrLek");
    queryPages->setCurrentWidget(window->findChild<QWidget *>("shtTrLekKosarixService"));
    failures += Take(folder, "9-tabTrLek-indirect-soap") ? 0 : 1;

    // Directly: the same query, paged to its second record.
    window->findChild<QRadioButton *>("rdbCallMWAccess")->click();
    queryPages->setCurrentWidget(window->findChild<QWidget *>("shtTrLekTranData"));
    sendFrom("tabTrLek");
    window->findChild<QPushButton *>("btnTranDataOutputNext")->click();
    failures += Take(folder, "10-tabTrLek-direct-answer-page-2") ? 0 : 1;
    queryPages->setCurrentWidget(window->findChild<QWidget *>("shtTrLekMWAccess"));
    failures += Take(folder, "11-tabTrLek-direct-soap") ? 0 : 1;
    return failures;
}

int TakePickerScreenshots(zkt::ui::TfmMain *window, const QString &folder)
{
    // Leaving a called-up control is a focus change, which an inactive window never sees.
    window->activateWindow();
    // Activation comes back from the window system as an event, so it needs time to arrive before
    // the focus moves below.
    Settle();
    auto *tabs = window->findChild<QTabWidget *>("pgcKosarixTranzakciok");
    tabs->setCurrentWidget(window->findChild<QWidget *>("tabTrLek"));
    window->findChild<QTabWidget *>("pgcTrLek")
        ->setCurrentWidget(window->findChild<QWidget *>("shtTrLekTranData"));
    ui::NameValueGrid *query = window->Tab(tkTransactionQuery).Input;
    // Rows count from the title row: 2 "tranz.azon", 3 "idoszakEleje", 4 "idoszakVege".
    auto pressEditButton = [&](int row) {
        query->setFocus();
        // The handler is given just the grid, so the current cell has to name the row first: row
        // 3, "idoszakEleje", becomes grid row 2, column 1.
        query->setCurrentCell(row - 1, 1);
        window->lstTrLekTranDataInputEditButtonClick(query);
    };
    int failures = 0;
    // The start written by leaving its pickers, the end pair still open.
    pressEditButton(3);
    pressEditButton(4);
    failures += Take(folder, "12-tabTrLek-period-pickers") ? 0 : 1;
    pressEditButton(2);
    failures += Take(folder, "13-tabTrLek-started-list") ? 0 : 1;
    return failures;
}

int TakePaneScreenshots(zkt::ui::TfmMain *window, const QString &folder)
{
    auto *pages = window->findChild<QTabWidget *>("pgcTrLek");
    int failures = 0;
    // Selects a page inside the query tab but not the tab itself, so tabTrLek must still be in
    // front, as the send and picker tours leave it.
    pages->setCurrentWidget(window->findChild<QWidget *>("shtTrLekMWAccess"));
    // click() toggles, so the box has to be unticked when the tour gets here.
    window->findChild<QCheckBox *>("chkTrLekMWAccessFormatted")->click();
    failures += Take(folder, "14-tabTrLek-direct-soap-formatted") ? 0 : 1;
    pages->setCurrentWidget(window->findChild<QWidget *>("shtTrLekWfXml"));
    failures += Take(folder, "15-tabTrLek-direct-xml-formatted") ? 0 : 1;

    // Ctrl+F in the answer, a word typed, and on to its second match.
    auto *answer = window->findChild<QPlainTextEdit *>("edtTrLekWfXmlOutput");
    answer->setFocus();
    Press(answer, Qt::Key_F, Qt::ControlModifier);
    auto *find = window->findChild<QWidget *>("edtTrLekWfXmlFind");
    // Qt's letter keys have the codes of the capitals, so 't' is sent as Qt::Key_T, while the text
    // passed along keeps the small letter that a field inserts.
    for (const QChar c : QString("transactionid"))
        Press(find, Qt::Key(c.toUpper().unicode()), Qt::NoModifier, QString(c));
    Press(answer, Qt::Key_F3);
    failures += Take(folder, "16-tabTrLek-find-bar") ? 0 : 1;
    return failures;
}

int TakeCallScreenshots(zkt::ui::TfmMain *window, const QString &folder)
{
    auto *tabs = window->findChild<QTabWidget *>("pgcKosarixTranzakciok");
    auto *send = window->findChild<QPushButton *>("btnSend");
    ui::NameValueGrid *input = window->Tab(tkTransactionIdGeneration).Input;
    window->findChild<QRadioButton *>("rdbCallMWAccess")->click();
    tabs->setCurrentWidget(window->findChild<QWidget *>("tabTrIdGen"));
    window->findChild<QTabWidget *>("pgcTrIdGen")
        ->setCurrentWidget(window->findChild<QWidget *>("shtTrIdGenTranData"));
    int failures = 0;

    // The sandbox's faults file holds back the answer for SlowPosId: the
    // window is pictured after a second of waiting, and "Mégse" cancels.
    const std::string posId = input->Value("posId");
    input->SetValue("posId", SlowPosId);
    // Armed before the click, because click() does not return while the call is under way; the
    // timer fires in the events handled during that wait. The lambda holds references to locals of
    // this function, so it must run before the function returns.
    QTimer::singleShot(1200, window, [&] {
        failures += Take(folder, "17-tabTrIdGen-direct-call-under-way") ? 0 : 1;
        window->findChild<QPushButton *>("btnCancelCall")->click();
    });
    send->click();

    // The same send answered: the status bar tells its time and size.
    input->SetValue("posId", posId);
    send->click();
    failures += Take(folder, "18-tabTrIdGen-direct-exchange-summary") ? 0 : 1;
    return failures + TakePaymentCallScreenshots(window, folder);
}

int TakePaymentCallScreenshots(zkt::ui::TfmMain *window, const QString &folder)
{
    auto *tabs = window->findChild<QTabWidget *>("pgcKosarixTranzakciok");
    ui::NameValueGrid *input = window->Tab(tkTwoPartyPayment).Input;
    window->findChild<QRadioButton *>("rdbCallKosarixService")->click();
    tabs->setCurrentWidget(window->findChild<QWidget *>("tabKxf2"));
    const std::string posId = input->Value("posId");
    input->SetValue("posId", SlowPosId);
    input->SetValue("tranz.azon", "LASSU-1");
    // The timer below resizes the window, so its place and size are kept here and put back after
    // the send.
    const QRect before = window->geometry();
    int failures = 0;

    // "Mégse" beside "Elküld" while the payment waits, at both sizes; then the
    // box that tells the cancelled payment may have been registered, before
    // it is closed without the query.
    QTimer::singleShot(1200, window, [&] {
        // The call stays open through both pictures, since Take handles events while it settles.
        // The second one is named "19-tabKxf2-indirect-call-under-way-1280x800".
        for (const QSize size : {window->minimumSize(), QSize(1280, 800)}) {
            window->setGeometry(QRect(QPoint(0, 0), size));
            const QString name = QString("19-tabKxf2-indirect-call-under-way-%1x%2")
                                     .arg(size.width())
                                     .arg(size.height());
            failures += Take(folder, name) ? 0 : 1;
        }
        window->setGeometry(QRect(QPoint(0, 0), window->minimumSize()));
        // The box runs modally while the send is still on the stack, so code after the click could
        // not reach it. A repeating timer started before the cancel looks for it every 100 ms
        // instead.
        auto *closeBox = new QTimer(window);
        // closeBox is captured by value because the enclosing lambda has ended by the time later
        // ticks come; failures and folder belong to the function, which is still waiting in the
        // send.
        QObject::connect(closeBox, &QTimer::timeout, window, [&, closeBox] {
            auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Stopped before the picture: Take handles events, and another tick would find the
            // same box and picture it again. deleteLater is used because the timer is still
            // emitting its signal.
            closeBox->stop();
            closeBox->deleteLater();
            failures += Take(folder, "20-tabKxf2-indirect-payment-cancelled") ? 0 : 1;
            box->reject();
        });
        closeBox->start(100);
        window->findChild<QPushButton *>("btnCancelCall")->click();
    });
    window->findChild<QPushButton *>("btnSend")->click();
    // Reached only when the cancelled send has returned and its box is closed.
    input->SetValue("posId", posId);
    window->setGeometry(before);
    return failures;
}

int TakeSizeScreenshots(QWidget *window, const QString &folder)
{
    auto *tabs = window->findChild<QTabWidget *>("pgcKosarixTranzakciok");
    int failures = 0;
    // Numbers run on over both sizes: 21 and 22 at the minimum size, then 23 and 24, the third
    // file being "23-1280x800-tabWf3". The history tour also uses 23 and 24, but the rest of the
    // name differs.
    int number = 21;
    for (const QSize size : {window->minimumSize(), QSize(1280, 800)}) {
        window->setGeometry(QRect(QPoint(0, 0), size));
        for (const char *tab : {"tabWf3", "tabTrLek"}) {
            tabs->setCurrentWidget(window->findChild<QWidget *>(tab));
            const QString name =
                QString("%1-%2x%3-%4").arg(number++).arg(size.width()).arg(size.height()).arg(tab);
            failures += Take(folder, name) ? 0 : 1;
        }
    }
    return failures;
}

} // namespace zkt::app
