#pragma once

#include "core/uConfig.h"
#include "core/uTransformator.h"
#include "services/THTTPRIO.h"
#include "ui/PageState.h"
#include "ui/WindowHooks.h"
#include "xml/uXmlTools.h"

#include <QMainWindow>

#include <array>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTabWidget;
class QTimeEdit;
class QTreeWidget;

namespace zkt::ui {

class CheckedDatePicker;
class NameValueGrid;

// What the window is created with. The program passes the INI file beside its
// executable and its own command line; tests pass their own.
struct TMainWindowSetup {
    std::string IniPath;
    std::vector<std::string> Arguments; // after the program name
    TWindowHooks Hooks;                 // empty ones get the real Qt behaviour
};

// The controls of one transaction tab.
struct TTransactionTab {
    TTransactionKind Kind = tkThreePartyPayment;
    QWidget *Sheet = nullptr;
    QTabWidget *Pages = nullptr;
    NameValueGrid *Input = nullptr;
    NameValueGrid *Output = nullptr;
    QTreeWidget *Messages = nullptr;
    QWidget *Buttons = nullptr; // the strip above the answer grid
    QPlainTextEdit *WfXmlInput = nullptr;
    QPlainTextEdit *WfXmlOutput = nullptr;
    QPlainTextEdit *SoapXmlInput = nullptr;
    QPlainTextEdit *SoapXmlOutput = nullptr;
    QPlainTextEdit *ServiceInput = nullptr;
    QPlainTextEdit *ServiceOutput = nullptr;
};

// The main window. Every control's objectName is its design name.
class TfmMain : public QMainWindow {
    Q_OBJECT

  public:
    explicit TfmMain(TMainWindowSetup setup, QWidget *parent = nullptr);
    ~TfmMain() override;

    // Reads the INI file; run by the constructor.
    void FormCreate();
    // The first showing: addresses, certificates, page state.
    void FormShow();
    void rdbCallModeClick(QObject *Sender);
    void pgcKosarixTranzakciokChanging(QObject *Sender, bool &AllowChange);
    void pgcKosarixTranzakciokChange(QObject *Sender);
    // Rebuilds the start document from the active tab's inputs and signs it.
    void pgcWf3Change(QObject *Sender);
    void btnGenerateSignatureClick(QObject *Sender);
    void lstWf3TranDataInputStringsChange(QObject *Sender);
    void OpenInDefaultBrowser(const QString &address);
    void btnLoadWebInputClick(QObject *Sender);
    void btnKosarixClientPingClick(QObject *Sender);
    void btnMWAccessPingClick(QObject *Sender);
    void btnSendClick(QObject *Sender);

    // The current control set: the active tab's controls once the window was shown.
    const TTransactionTab *Current() const { return FCurrent; }
    const TTransactionTab &Tab(TTransactionKind kind) const { return FTabs[kind]; }
    bool DirectMode() const;
    QString StatusText(int panel) const;
    const TConfigValues &Config() const { return FConfig; }
    // The pending start document; none before the first inner-page change.
    const TInputXml *InputXml() const { return FInputXml ? &*FInputXml : nullptr; }

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    // The controls, their captions, sizes and default states.
    void CreateControls();
    QWidget *CreateTopPanel();
    QWidget *CreateBottomPanel();
    void CreateTransactionTab(TTransactionKind kind);
    void CreatePeriodControls(QWidget *dataPage);
    void ConnectHandlers();

    // Runs a handler as the application does: a failure shows its message.
    template <class Handler>
    void RunGuarded(Handler handler);
    void SetStatusText(int panel, const QString &text);
    void PingFailed(const QString &message);
    TTransactionKind CurrentKind() const;
    void SetLabeledVisible(QLineEdit *edit, bool visible);

    TWindowHooks FHooks;
    std::string FIniPath;
    std::vector<std::string> FArguments;
    bool FShown = false;

    TConfigValues FConfig;
    std::optional<TInputXml> FInputXml;
    THTTPRIO rioMwAccess;
    THTTPRIO rioShopClient;

    std::array<TTransactionTab, TransactionKindCount> FTabs;
    const TTransactionTab *FCurrent = nullptr;

    QWidget *pnlTop = nullptr;
    QLabel *Label1 = nullptr;
    QRadioButton *rdbCallMWAccess = nullptr;
    QRadioButton *rdbCallKosarixService = nullptr;
    QFrame *Bevel1 = nullptr;
    QLineEdit *edtShopClientUrl = nullptr;
    QPushButton *btnKosarixClientPing = nullptr;
    QLineEdit *edtMWAccessUrl = nullptr;
    QPushButton *btnMWAccessPing = nullptr;
    QLineEdit *edtCustomerWebPage = nullptr;
    QCheckBox *chkAutoLoadWebInput = nullptr;
    QPushButton *btnLoadWebInput = nullptr;
    QTabWidget *pgcKosarixTranzakciok = nullptr;
    QWidget *pnlBottom = nullptr;
    QComboBox *cmbCertificaties = nullptr;
    QPushButton *btnGenerateSignature = nullptr;
    QPushButton *btnSend = nullptr;
    QStatusBar *stbMain = nullptr;
    std::array<QLabel *, 2> FStatusPanels{};

    // Called up over the input grids of the query, closing and crediting tabs.
    QTreeWidget *lstInditottTranzakciok = nullptr;
    QTreeWidget *lstInditottKetlepcsosTranzakciok = nullptr;
    QTreeWidget *lstJovairhatoTranz = nullptr;
    CheckedDatePicker *pckIdoszakElejeNap = nullptr;
    QTimeEdit *pckIdoszakElejeOra = nullptr;
    CheckedDatePicker *pckIdoszakVegeNap = nullptr;
    QTimeEdit *pckIdoszakVegeOra = nullptr;
    // Paging through the records of a query answer.
    QPushButton *btnTranDataOutputPrev = nullptr;
    QLabel *lblTranDataOutputIndex = nullptr;
    QPushButton *btnTranDataOutputNext = nullptr;
};

} // namespace zkt::ui
