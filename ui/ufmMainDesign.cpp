// The window's controls as the design lays them out: names, captions, hints,
// sizes and default states. The handlers are in ufmMain.cpp, ufmMainSend.cpp and
// ufmMainPickers.cpp.

#include "ui/Captions.h"
#include "ui/CheckedDatePicker.h"
#include "ui/NameValueGrid.h"
#include "ui/PaneFindBar.h"
#include "ui/SizedFileIcon.h"
#include "ui/WrappingTabWidget.h"
#include "ui/XmlHighlighter.h"
#include "ui/ufmMain.h"

#include <algorithm>
#include <functional>
#include <tuple>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace zkt::ui {

namespace {

constexpr int InitialWidth = 701;
constexpr int InitialHeight = 600;
constexpr int MinimumWidth = 555;
constexpr int MinimumHeight = 600;
// The exchange panel takes what the others leave, at least its width here.
constexpr int StatusPanelWidths[] = {300, 50, 130};
constexpr int BusyBarWidth = 120;
constexpr int StartedListWidth = 297;
constexpr int StartedListHeight = 113;
constexpr int StartTimeColumnWidth = 70;
constexpr int MessageListHeight = 80;
// Where the called-up controls sit before a handler moves them over a value cell.
constexpr int CalledUpLeft = 120;
constexpr int DatePickerWidth = 120;
constexpr int TimePickerWidth = 80;

// The names of one tab's controls. The three-party tab mixes two prefixes:
// its grids and strip are "Wf3", its pages, panes and message list "Kxf3".
struct TabDesign {
    TTransactionKind kind;
    const char *tab;
    const char *pages;
    const char *gridPrefix;
    const char *pagePrefix;
};

constexpr TabDesign TabDesigns[] = {
    {tkTransactionIdGeneration, "tabTrIdGen", "pgcTrIdGen", "TrIdGen", "TrIdGen"},
    {tkThreePartyPayment, "tabWf3", "pgcWf3", "Wf3", "Kxf3"},
    {tkTwoPartyPayment, "tabKxf2", "pgcKxf2", "Kxf2", "Kxf2"},
    {tkPaymentClosing, "tabKxfLezaras", "pgcKxfLezaras", "KxfLezaras", "KxfLezaras"},
    {tkTransactionQuery, "tabTrLek", "pgcTrLek", "TrLek", "TrLek"},
    {tkPaymentCrediting, "tabFizJovairas", "pgcFizJovairas", "FizJovairas", "FizJovairas"},
};

// The face that stands in for "MS Sans Serif" is wider than the original:
// narrower tab margins keep all six captions within the window's width.
class CompactTabStyle : public QProxyStyle {
  public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option,
                    const QWidget *widget) const override
    {
        if (metric == PM_TabBarTabHSpace)
            return 10;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// The certificate chooser fills its list before the user reaches it: the
// window reads the database only once it is on the screen. Every way in, the
// mouse, the keyboard and the wheel, gives the chooser the focus first.
class CertificateChooser : public QComboBox {
  public:
    CertificateChooser(std::function<void()> fill, QWidget *parent)
        : QComboBox(parent), FFill(std::move(fill))
    {
    }
    void showPopup() override
    {
        FFill();
        QComboBox::showPopup();
    }

  protected:
    void focusInEvent(QFocusEvent *event) override
    {
        FFill();
        QComboBox::focusInEvent(event);
    }

  private:
    std::function<void()> FFill;
};

QString Name(const char *prefix, const char *middle, const char *suffix = "")
{
    return QString(prefix) + middle + suffix;
}

template <class Widget>
Widget *Named(Widget *widget, const QString &name)
{
    widget->setObjectName(name);
    return widget;
}

QFont PaneFont()
{
    QFont font(PaneFontFamily);
    font.setPointSize(WindowFontPoints);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

// A pane takes its font from the parent it is made in (PaneFont).
QPlainTextEdit *CreatePane(const QString &name, bool readOnly, QWidget *parent)
{
    auto *pane = Named(new QPlainTextEdit(parent), name);
    pane->setLineWrapMode(QPlainTextEdit::NoWrap);
    pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pane->setReadOnly(readOnly);
    XmlHighlighter::ColourWhenFilled(pane);
    return pane;
}

QTreeWidget *CreateMessageList(const QString &name, QWidget *parent)
{
    auto *list = Named(new QTreeWidget(parent), name);
    list->setHeaderLabels({MessagesTitle});
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setFixedHeight(MessageListHeight);
    return list;
}

// A list of started transactions, hidden until a row's button calls it up.
QTreeWidget *CreateStartedList(const QString &name, QWidget *page)
{
    auto *list = Named(new QTreeWidget(page), name);
    list->setHeaderLabels({StartTimeColumnTitle, TransactionIdColumnTitle});
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->header()->setSectionsClickable(false);
    list->header()->setSectionResizeMode(0, QHeaderView::Fixed);
    list->header()->setStretchLastSection(true);
    list->setColumnWidth(0, StartTimeColumnWidth);
    list->setGeometry(CalledUpLeft, 0, StartedListWidth, StartedListHeight);
    list->hide();
    return list;
}

} // namespace

// Every control is made under its parent, the window's font set first: a
// control made alone and put in place later resolves its font and style twice.
void TfmMain::CreateControls()
{
    setObjectName("fmMain");
    setWindowTitle(WindowCaption);
    // The drawing the desktop entry shows, in the sizes the build made of it.
    setWindowIcon(SizedFileIcon(QDir(":/icons")));
    QFont font(WindowFontFamily);
    font.setPointSize(WindowFontPoints);
    setFont(font);
    resize(InitialWidth, InitialHeight);
    setMinimumSize(MinimumWidth, MinimumHeight);

    auto *client = new QWidget(this);
    setCentralWidget(client);
    auto *layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(CreateTopPanel(client));
    // Six captions do not fit one line each at the minimum width: they take two.
    pgcKosarixTranzakciok = Named(new WrappingTabWidget(client), "pgcKosarixTranzakciok");
    pgcKosarixTranzakciok->setUsesScrollButtons(true);
    auto *tabStyle = new CompactTabStyle;
    tabStyle->setParent(pgcKosarixTranzakciok);
    pgcKosarixTranzakciok->tabBar()->setStyle(tabStyle);
    layout->addWidget(pgcKosarixTranzakciok, 1);
    for (const TabDesign &design : TabDesigns)
        CreateTransactionTab(design.kind);
    pgcKosarixTranzakciok->setCurrentIndex(0);
    layout->addWidget(CreateBottomPanel(client));

    stbMain = Named(new QStatusBar(this), "stbMain");
    setStatusBar(stbMain);
    for (std::size_t panel = 0; panel < FStatusPanels.size(); ++panel) {
        auto *label = Named(new QLabel(stbMain), QString("stbMainPanel%1").arg(panel));
        const bool exchange = panel == ExchangePanel;
        if (exchange)
            label->setMinimumWidth(StatusPanelWidths[panel]);
        else
            label->setFixedWidth(StatusPanelWidths[panel]);
        // Status texts may carry a server's words: never rendered as markup.
        label->setTextFormat(Qt::PlainText);
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        stbMain->addWidget(label, exchange ? 1 : 0);
        FStatusPanels[panel] = label;
    }
    prgMain = Named(new QProgressBar(stbMain), "prgMain");
    // Narrower at the window's smallest, where the panels take most of the bar.
    prgMain->setMinimumWidth(BusyBarWidth / 3);
    prgMain->setMaximumWidth(BusyBarWidth);
    prgMain->setTextVisible(false);
    prgMain->hide();
    stbMain->addPermanentWidget(prgMain);
}

QWidget *TfmMain::CreateTopPanel(QWidget *parent)
{
    pnlTop = Named(new QWidget(parent), "pnlTop");
    auto *layout = new QVBoxLayout(pnlTop);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(3);

    auto *callMode = new QHBoxLayout;
    Label1 = Named(new QLabel(CallModeLabel, pnlTop), "Label1");
    rdbCallMWAccess = Named(new QRadioButton(DirectCallCaption, pnlTop), "rdbCallMWAccess");
    rdbCallMWAccess->setLayoutDirection(Qt::RightToLeft); // its text left of its circle
    rdbCallKosarixService =
        Named(new QRadioButton(IndirectCallCaption, pnlTop), "rdbCallKosarixService");
    rdbCallKosarixService->setChecked(true);
    callMode->addWidget(Label1);
    callMode->addWidget(rdbCallMWAccess);
    callMode->addSpacing(12);
    callMode->addWidget(rdbCallKosarixService);
    callMode->addStretch(1);
    layout->addLayout(callMode);
    Bevel1 = Named(new QFrame(pnlTop), "Bevel1");
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    layout->addWidget(Bevel1);

    auto labeledEdit = [this](const char *name, const char *caption) {
        auto *edit = Named(new QLineEdit(pnlTop), name);
        edit->setReadOnly(true);
        auto *label = Named(new QLabel(caption, pnlTop), QString(name) + "Label");
        label->setBuddy(edit);
        edit->setProperty("label", QVariant::fromValue(static_cast<QObject *>(label)));
        return std::pair{edit, label};
    };
    // The two server pairs share one place: only the chosen road's pair shows.
    auto *addresses = new QGridLayout;
    addresses->setHorizontalSpacing(6);
    addresses->setVerticalSpacing(1);
    addresses->setColumnStretch(0, 1);
    const auto [shopUrl, shopLabel] = labeledEdit("edtShopClientUrl", ShopClientUrlLabel);
    const auto [mwUrl, mwLabel] = labeledEdit("edtMWAccessUrl", MWAccessUrlLabel);
    const auto [webPage, webLabel] = labeledEdit("edtCustomerWebPage", CustomerWebPageLabel);
    edtShopClientUrl = shopUrl;
    edtMWAccessUrl = mwUrl;
    edtCustomerWebPage = webPage;
    btnKosarixClientPing = Named(new QPushButton(PingCaption, pnlTop), "btnKosarixClientPing");
    btnMWAccessPing = Named(new QPushButton(PingCaption, pnlTop), "btnMWAccessPing");
    chkAutoLoadWebInput = Named(new QCheckBox(pnlTop), "chkAutoLoadWebInput");
    chkAutoLoadWebInput->setToolTip(AutoLoadWebInputHint);
    chkAutoLoadWebInput->setChecked(true);
    btnLoadWebInput = Named(new QPushButton(LoadWebInputCaption, pnlTop), "btnLoadWebInput");
    btnLoadWebInput->setToolTip(LoadWebInputHint);

    addresses->addWidget(shopLabel, 0, 0, 1, 3);
    addresses->addWidget(mwLabel, 0, 0, 1, 3);
    addresses->addWidget(edtShopClientUrl, 1, 0, 1, 2);
    addresses->addWidget(edtMWAccessUrl, 1, 0, 1, 2);
    addresses->addWidget(btnKosarixClientPing, 1, 2);
    addresses->addWidget(btnMWAccessPing, 1, 2);
    // The payment page row shows on one tab only; its place stays, so that
    // the tabs below never move under the mouse.
    for (QWidget *widget : std::initializer_list<QWidget *>{webLabel, edtCustomerWebPage,
                                                            chkAutoLoadWebInput, btnLoadWebInput}) {
        QSizePolicy policy = widget->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        widget->setSizePolicy(policy);
    }
    addresses->addWidget(webLabel, 2, 0, 1, 3);
    addresses->addWidget(edtCustomerWebPage, 3, 0);
    addresses->addWidget(chkAutoLoadWebInput, 3, 1);
    addresses->addWidget(btnLoadWebInput, 3, 2);
    layout->addLayout(addresses);
    return pnlTop;
}

QWidget *TfmMain::CreateBottomPanel(QWidget *parent)
{
    pnlBottom = Named(new QWidget(parent), "pnlBottom");
    auto *layout = new QHBoxLayout(pnlBottom);
    layout->setContentsMargins(6, 4, 6, 4);
    // One part that a call disables, the two controls keeping their own enablement.
    FSignatureRow = new QWidget(pnlBottom);
    auto *signature = new QHBoxLayout(FSignatureRow);
    signature->setContentsMargins(0, 0, 0, 0);
    cmbCertificaties = Named(new CertificateChooser([this] { ListCertificates(); }, FSignatureRow),
                             "cmbCertificaties");
    cmbCertificaties->setEditable(false);
    cmbCertificaties->setMinimumWidth(220);
    cmbCertificaties->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    btnGenerateSignature =
        Named(new QPushButton(GenerateSignatureCaption, FSignatureRow), "btnGenerateSignature");
    signature->addWidget(cmbCertificaties);
    signature->addWidget(btnGenerateSignature);
    btnSend = Named(new QPushButton(SendCaption, pnlBottom), "btnSend");
    // Beside "Elküld", where the eye is after a click on it, at any width of the window.
    btnCancelCall = Named(new QPushButton(CancelCallCaption, pnlBottom), "btnCancelCall");
    btnCancelCall->setToolTip(CancelCallHint);
    btnCancelCall->setShortcut(QKeySequence(Qt::Key_Escape));
    btnCancelCall->hide();
    btnCancelCall->setEnabled(false);
    layout->addWidget(FSignatureRow, 0);
    layout->addStretch(1);
    layout->addWidget(btnCancelCall);
    layout->addWidget(btnSend);
    return pnlBottom;
}

void TfmMain::CreateTransactionTab(TTransactionKind kind)
{
    const TabDesign &design = *std::find_if(std::begin(TabDesigns), std::end(TabDesigns),
                                            [kind](const TabDesign &d) { return d.kind == kind; });
    const char *grid = design.gridPrefix;
    const char *page = design.pagePrefix;
    TabControls &tab = FTabs[kind];
    tab.Kind = kind;

    // Each page goes into its page control before it is filled, so that what
    // is made on it is made in place.
    tab.Sheet = Named(new QWidget, design.tab);
    tab.Sheet->setProperty("Tag", static_cast<int>(kind));
    pgcKosarixTranzakciok->addTab(tab.Sheet, TabCaptions[kind]);
    auto *sheetLayout = new QVBoxLayout(tab.Sheet);
    sheetLayout->setContentsMargins(2, 2, 2, 2);
    tab.Pages = Named(new QTabWidget(tab.Sheet), design.pages);
    tab.Pages->setUsesScrollButtons(true);
    sheetLayout->addWidget(tab.Pages);

    // "Adatok": the input grid, and right of a splitter the messages, the strip
    // and the answer grid.
    auto *dataPage = Named(new QWidget, Name("sht", page, "TranData"));
    tab.Pages->addTab(dataPage, DataPageCaption);
    auto *dataLayout = new QHBoxLayout(dataPage);
    dataLayout->setContentsMargins(2, 2, 2, 2);
    auto *splitter = Named(new QSplitter(Qt::Horizontal, dataPage), Name("spl", page, "TranData"));
    splitter->setChildrenCollapsible(false);
    tab.Input = Named(new NameValueGrid(InputNameTitle, ValueTitle, splitter),
                      Name("lst", grid, "TranDataInput"));
    tab.Input->SetStrings(DefaultInputRows(kind));
    if (HasInputPickLists(kind))
        tab.Input->SetPickListCallback(lstWf3TranDataInputGetPickList);
    splitter->addWidget(tab.Input);

    auto *answerSide = new QWidget(splitter);
    auto *answerLayout = new QVBoxLayout(answerSide);
    answerLayout->setContentsMargins(0, 0, 0, 0);
    answerLayout->setSpacing(2);
    tab.Messages = CreateMessageList(kind == tkThreePartyPayment ? QString("lstKxf3Messages")
                                                                 : Name("lst", grid, "Messages"),
                                     answerSide);
    tab.Buttons = Named(new QWidget(answerSide), Name("lst", grid, "TranDataButtons"));
    auto *strip = new QHBoxLayout(tab.Buttons);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->addStretch(1);
    tab.Output = Named(new NameValueGrid(AnswerNameTitle, ValueTitle, answerSide),
                       Name("lst", grid, "TranDataOutput"));
    tab.Output->SetStrings(DefaultAnswerRows(kind));
    // Answers are to read: no answer grid takes a key, whatever state it is in.
    tab.Output->SetReadOnly(true);
    answerLayout->addWidget(tab.Messages);
    answerLayout->addWidget(tab.Buttons);
    answerLayout->addWidget(tab.Output, 1);
    splitter->addWidget(answerSide);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    dataLayout->addWidget(splitter);

    if (kind == tkTransactionQuery) {
        btnTranDataOutputPrev =
            Named(new QPushButton(PreviousRecordCaption, tab.Buttons), "btnTranDataOutputPrev");
        lblTranDataOutputIndex =
            Named(new QLabel(RecordIndexAtStart, tab.Buttons), "lblTranDataOutputIndex");
        btnTranDataOutputNext =
            Named(new QPushButton(NextRecordCaption, tab.Buttons), "btnTranDataOutputNext");
        lblTranDataOutputIndex->setAlignment(Qt::AlignCenter);
        lblTranDataOutputIndex->setMinimumWidth(60);
        for (QPushButton *button : {btnTranDataOutputPrev, btnTranDataOutputNext}) {
            button->setEnabled(false);
            button->setProperty("Tag", 0);
            button->setFixedWidth(28);
        }
        strip->addWidget(btnTranDataOutputPrev);
        strip->addWidget(lblTranDataOutputIndex);
        strip->addWidget(btnTranDataOutputNext);
        lstInditottTranzakciok = CreateStartedList("lstInditottTranzakciok", dataPage);
        CreatePeriodControls(dataPage);
    } else {
        tab.Buttons->setFixedHeight(4);
    }
    if (kind == tkPaymentClosing)
        lstInditottKetlepcsosTranzakciok =
            CreateStartedList("lstInditottKetlepcsosTranzakciok", dataPage);
    if (kind == tkPaymentCrediting)
        lstJovairhatoTranz = CreateStartedList("lstJovairhatoTranz", dataPage);

    std::tie(tab.WfXmlInput, tab.WfXmlOutput) = CreatePanePage(
        tab.Pages, WfXmlPageCaption, page, "WfXml", "WfXmlInput", "WfXmlOutput", false);
    std::tie(tab.SoapXmlInput, tab.SoapXmlOutput) = CreatePanePage(
        tab.Pages, MWAccessPageCaption, page, "MWAccess", "SoapXmlInput", "SoapXmlOutput", true);
    std::tie(tab.ServiceInput, tab.ServiceOutput) =
        CreatePanePage(tab.Pages, KosarixServicePageCaption, page, "KosarixService",
                       "KosarixServiceInput", "KosarixServiceOutput", true);
    tab.Pages->setCurrentIndex(ipData);
}

// A page of two panes side by side, the request or start side at the left,
// under its "Formázott" check box and over its find bar. Both panes' context
// menus offer "Mentés…", a SOAP request pane's "Másolás curl parancsként" too.
std::pair<QPlainTextEdit *, QPlainTextEdit *>
TfmMain::CreatePanePage(QTabWidget *pages, const char *caption, const char *prefix,
                        const char *pageName, const char *leftName, const char *rightName,
                        bool soap)
{
    const QString page = Name(prefix, pageName);
    auto *sheet = Named(new QWidget, "sht" + page);
    pages->addTab(sheet, caption);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    auto *formatted = Named(new QCheckBox(FormattedCaption, sheet), "chk" + page + "Formatted");
    formatted->setToolTip(FormattedHint);
    connect(formatted, &QCheckBox::clicked, this,
            [this, formatted] { RunGuarded([&] { chkFormattedClick(formatted); }); });
    FFormattedBoxes.push_back(formatted);
    layout->addWidget(formatted);
    auto *splitter = Named(new QSplitter(Qt::Horizontal, sheet), "spl" + page);
    // Set before the panes are made in it: each takes the face as it is made,
    // rather than resolving the window's and then its own for every child.
    splitter->setFont(PaneFont());
    QPlainTextEdit *left = CreatePane(Name("edt", prefix, leftName), !soap, splitter);
    QPlainTextEdit *right = CreatePane(Name("edt", prefix, rightName), !soap, splitter);
    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter, 1);
    layout->addWidget(new PaneFindBar(page, {left, right}, sheet));

    auto *save = Named(new QAction(SaveExchangeCaption, sheet), "mnu" + page + "Save");
    connect(save, &QAction::triggered, this,
            [this, sheet] { RunGuarded([&] { mnuSaveExchangeClick(sheet); }); });
    QAction *curl = nullptr;
    if (soap) {
        curl = Named(new QAction(CopyAsCurlCaption, left),
                     "mnu" + left->objectName().mid(3) + "CopyAsCurl");
        connect(curl, &QAction::triggered, this,
                [this, left] { RunGuarded([&] { mnuCopyAsCurlClick(left); }); });
    }
    for (QPlainTextEdit *pane : {left, right}) {
        pane->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(pane, &QWidget::customContextMenuRequested, this,
                [this, pane, save, curl = pane == left ? curl : nullptr](const QPoint &at) {
                    ShowPaneMenu(pane, at, curl, save);
                });
    }
    return {left, right};
}

void TfmMain::CreatePeriodControls(QWidget *dataPage)
{
    auto datePicker = [dataPage](const char *name) {
        auto *picker = Named(new CheckedDatePicker(DatePickerFormat, dataPage), name);
        picker->SetChecked(true);
        picker->SetDateTime(QDateTime(QDate::currentDate(), QTime(0, 0)));
        picker->setGeometry(CalledUpLeft, 0, DatePickerWidth, picker->sizeHint().height());
        picker->hide();
        return picker;
    };
    auto timePicker = [dataPage](const char *name, QTime time) {
        auto *picker = Named(new QTimeEdit(time, dataPage), name);
        picker->setDisplayFormat(TimePickerFormat);
        picker->setGeometry(CalledUpLeft + DatePickerWidth + 2, 0, TimePickerWidth,
                            picker->sizeHint().height());
        picker->hide();
        return picker;
    };
    pckIdoszakElejeNap = datePicker("pckIdoszakElejeNap");
    pckIdoszakElejeOra = timePicker("pckIdoszakElejeOra", QTime(0, 0, 0));
    pckIdoszakVegeNap = datePicker("pckIdoszakVegeNap");
    pckIdoszakVegeOra = timePicker("pckIdoszakVegeOra", QTime(23, 59, 59));
    // Tab goes from a date on to its time.
    setTabOrder(pckIdoszakElejeNap->Editor(), pckIdoszakElejeOra);
    setTabOrder(pckIdoszakVegeNap->Editor(), pckIdoszakVegeOra);
}

} // namespace zkt::ui
