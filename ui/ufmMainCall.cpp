// A service call off the window's thread: the window keeps painting, shows
// that a call is under way and can abort it, and the call's outcome comes
// back to the handler that started it, in its own order of steps.

#include "ui/ufmMain.h"

#include "core/Error.h"
#include "transaction/ExchangeSummary.h"
#include "transaction/TransactionStart.h"
#include "ui/Captions.h"
#include "ui/QtText.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <exception>

namespace zkt::ui {

namespace {

constexpr int ElapsedTickMs = 1000;

} // namespace

void TfmMain::RunCall(THTTPRIO &proxy, const std::function<void()> &call)
{
    // Another handler cannot start one meanwhile, as the window takes no
    // input; this holds should a shortcut ever reach a handler anyway.
    if (FCallUnderWay)
        throw Error("Another call is under way.");
    FCallCancel.Reset();
    std::exception_ptr failure;
    std::chrono::steady_clock::duration took{};
    // Only the call runs there: the proxy, its transport and the call's own
    // objects are touched by the worker alone until it ends.
    QThread *worker = QThread::create([&call, &failure, &took] {
        const auto start = std::chrono::steady_clock::now();
        try {
            call();
        } catch (...) {
            failure = std::current_exception();
        }
        took = std::chrono::steady_clock::now() - start;
    });
    QEventLoop wait;
    connect(worker, &QThread::finished, &wait, &QEventLoop::quit);
    QElapsedTimer elapsed;
    QTimer clock;
    clock.setInterval(ElapsedTickMs);
    connect(&clock, &QTimer::timeout, this, [this, &elapsed] {
        ShowExchangeText(QString(CallElapsedText).arg(elapsed.elapsed() / 1000));
    });

    FCallUnderWay = true;
    FCallThread = worker;
    ShowCallUnderWay(true);
    ShowExchangeText(QString(CallElapsedText).arg(0));
    elapsed.start();
    clock.start();
    worker->start();
    if (!worker->isFinished())
        wait.exec();
    // The loop also ends when the application quits: the worker must not outlive this.
    if (!worker->isFinished())
        FCallCancel.Cancel();
    worker->wait();
    delete worker;
    clock.stop();
    FCallThread = nullptr;
    FCallUnderWay = false;
    ShowCallUnderWay(false);

    ShowExchangeText(ToQString(ExchangeSummary(
        std::chrono::duration_cast<std::chrono::milliseconds>(took), proxy.ResponseBytes())));
    NoteCallEnded(std::chrono::duration_cast<std::chrono::milliseconds>(took), failure,
                  FCallCancel.IsCancelled());
    if (failure && FCallCancel.IsCancelled())
        throw CallFailure(CallCancelledText, FailureClass::Connection);
    if (failure)
        std::rethrow_exception(failure);
}

void TfmMain::ShowCallUnderWay(bool underWay)
{
    if (underWay)
        FFocusBeforeCall = QApplication::focusWidget();
    // Input stays blocked as in the design, where the call held the thread;
    // only "Mégse" takes a click. The parts are disabled, not their controls,
    // whose own enablement follows rules of their own.
    for (QWidget *part : {pnlTop, static_cast<QWidget *>(pgcKosarixTranzakciok), FSignatureRow,
                          static_cast<QWidget *>(btnSend)})
        part->setEnabled(!underWay);
    prgMain->setRange(0, underWay ? 0 : 100);
    prgMain->setValue(0);
    prgMain->setVisible(underWay);
    btnCancelCall->setVisible(underWay);
    btnCancelCall->setEnabled(underWay);
    // Disabling took the focus away; it goes back where the user left it.
    if (!underWay && FFocusBeforeCall && FFocusBeforeCall->isEnabled() &&
        FFocusBeforeCall->isVisible())
        FFocusBeforeCall->setFocus();
}

void TfmMain::btnCancelCallClick(QObject *)
{
    if (FCallUnderWay)
        FCallCancel.Cancel();
}

void TfmMain::closeEvent(QCloseEvent *event)
{
    if (FCallThread) {
        FClosedDuringCall = true;
        FCallCancel.Cancel();
        FCallThread->wait();
    }
    SaveWindowState();
    QMainWindow::closeEvent(event);
}

} // namespace zkt::ui
