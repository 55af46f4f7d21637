// The window's share of the history and the profiles: every send written into
// the history, the "Előzmények" panel with "Betöltés" and "Mentés
// forgatókönyvként…", the profile chooser, and the window's state remembered
// between runs.

#include "ui/ufmMain.h"

#include "core/Error.h"
#include "core/Profiles.h"
#include "history/ScenarioExport.h"
#include "services/CurlCommand.h"
#include "transaction/AnswerRows.h"
#include "transaction/CardDataMasking.h"
#include "transaction/TransactionKindNames.h"
#include "ui/Captions.h"
#include "ui/HistoryCaptions.h"
#include "ui/HistoryPanel.h"
#include "ui/NameValueGrid.h"
#include "ui/QtText.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace zkt::ui {

namespace {

// The keys of the remembered window state.
constexpr const char *GeometryKey = "window/geometry";
constexpr const char *DockStateKey = "window/state";
// A splitter's object name is appended to this, so renaming a splitter drops its remembered sizes.
constexpr const char *SplitterKeyPrefix = "splitters/";
constexpr const char *FormattedKey = "panes/formatted";
constexpr const char *ProfileKey = "profile";

} // namespace

// Builds the history dock, its button and the profile chooser, and connects them. pnlTop and
// pnlBottom must have their box layouts by now, since the casts below are unchecked. The dock
// starts hidden and the button unchecked, so the two agree before the first signal.
void TfmMain::CreateHistoryControls()
{
    FHistoryPanel = new HistoryPanel;
    FHistoryPanel->SetPath(FHistoryRecorder.Path());
    dckHistory = new QDockWidget(HistoryCaption, this);
    // saveState() and restoreState() know a dock by its object name; under another name its
    // remembered place is not found.
    dckHistory->setObjectName("dckHistory");
    dckHistory->setWidget(FHistoryPanel);
    addDockWidget(Qt::RightDockWidgetArea, dckHistory);
    dckHistory->hide();

    btnHistory = new QPushButton(HistoryCaption, pnlBottom);
    btnHistory->setObjectName("btnHistory");
    btnHistory->setToolTip(HistoryHint);
    btnHistory->setCheckable(true);
    // Left of "Elküld", after the stretch.
    auto *bottom = static_cast<QBoxLayout *>(pnlBottom->layout());
    // btnSend has to be in the layout already: indexOf gives -1 for a widget it does not hold, and
    // insertWidget would then append at the end.
    bottom->insertWidget(bottom->indexOf(btnSend), btnHistory);

    // The chooser stands above the road, shown only when there is a profile.
    auto *row = new QHBoxLayout;
    lblProfile = new QLabel(ProfileLabel, pnlTop);
    lblProfile->setObjectName("lblProfile");
    cmbProfile = new QComboBox(pnlTop);
    cmbProfile->setObjectName("cmbProfile");
    cmbProfile->setMinimumWidth(200);
    lblProfile->setBuddy(cmbProfile);
    row->addWidget(lblProfile);
    row->addWidget(cmbProfile);
    row->addStretch(1);
    static_cast<QBoxLayout *>(pnlTop->layout())->insertLayout(0, row);

    connect(btnHistory, &QPushButton::toggled, this, [this](bool on) { ShowHistoryPanel(on); });
    // The dock hides again while the window is destroyed: the button, gone
    // by then, ends the connection, and nothing of the window is touched.
    connect(dckHistory, &QDockWidget::visibilityChanged, btnHistory,
            [dock = dckHistory, button = btnHistory, panel = FHistoryPanel](bool visible) {
                // Without the blocker setChecked would emit toggled and call ShowHistoryPanel from
                // within the dock's own change.
                const QSignalBlocker blocker(button);
                // A dock behind another tab of its area reports visible as false though it is
                // still open; isHidden keeps the button down for it.
                button->setChecked(!dock->isHidden());
                // RecordInHistory refreshes only a visible panel, so entries recorded meanwhile
                // are fetched here.
                if (visible)
                    panel->Refresh();
            });
    connect(FHistoryPanel->LoadButton(), &QPushButton::clicked, this,
            [this] { btnHistoryLoadClick(FHistoryPanel->LoadButton()); });
    connect(FHistoryPanel->SaveScenarioButton(), &QPushButton::clicked, this,
            [this] { btnHistorySaveScenarioClick(FHistoryPanel->SaveScenarioButton()); });
    connect(FHistoryPanel, &HistoryPanel::CopyAsCurlRequested, this,
            [this] { mnuHistoryCopyAsCurlClick(FHistoryPanel); });
    connect(FHistoryPanel, &HistoryPanel::SaveExchangeRequested, this,
            [this] { mnuHistorySaveExchangeClick(FHistoryPanel); });
    // activated comes from the user's choice alone, so filling the list or setting its index in
    // code reads no file. cmbProfileChange throws when the file is missing, hence RunGuarded.
    connect(cmbProfile, &QComboBox::activated, this,
            [this] { RunGuarded([&] { cmbProfileChange(cmbProfile); }); });
}

void TfmMain::ShowHistoryPanel(bool show)
{
    // The panel takes its room beside the window's own, as far as the screen allows.
    if (show && dckHistory->isHidden() && !isMaximized() && !isFullScreen()) {
        // With no screen to ask, the present width is the limit and the window does not grow.
        const int room = screen() ? screen()->availableGeometry().width() : width();
        // If the panel were 400 wide on a screen of 1920, a window of 1000 would grow to 1400 and
        // one of 1700 only to 1920. One of 2100 would stay as it is, since the inner max never
        // lets the limit fall below the present width.
        resize(std::min(width() + HistoryPanelWidth, std::max(room, width())), height());
    }
    // Shown after the resize, so that the dock opens into the added room.
    dckHistory->setVisible(show);
    if (show)
        resizeDocks({dckHistory}, {HistoryPanelWidth}, Qt::Horizontal);
}

// SetUpKeyboard leads from btnSend to the answer side and from btnGenerateSignature to the outer
// tab strip. These two calls slip a stop into each of those places, so they need that chain to be
// set first.
void TfmMain::SetUpHistoryKeyboard()
{
    QWidget::setTabOrder(btnSend, btnHistory);
    QWidget::setTabOrder(btnGenerateSignature, cmbProfile);
}

// Fills the chooser anew. Each entry's text is what the user sees and its data the path of the
// file, which cmbProfileChange and RestoreWindowState read back.
void TfmMain::ListProfiles()
{
    const QSignalBlocker blocker(cmbProfile);
    cmbProfile->clear();
    // The qualifier is needed: a bare ListProfiles would find this method, not the free function.
    const auto profiles = zkt::ListProfiles(FProfilesFolder);
    // The INI file found at start comes first, as it was before profiles.
    for (const std::string &path : FIniPaths)
        if (std::filesystem::exists(path)) {
            cmbProfile->addItem(ToQString(std::filesystem::path(path).filename().string()),
                                ToQString(path));
            break;
        }
    for (const auto &profile : profiles)
        cmbProfile->addItem(ToQString(profile.name), ToQString(profile.path));
    // An INI file alone leaves nothing to choose between, so only real profiles bring the chooser
    // up.
    lblProfile->setVisible(!profiles.empty());
    cmbProfile->setVisible(!profiles.empty());
}

// Reads the chosen file before touching anything: when it is missing, FConfig and the address
// fields keep their values.
void TfmMain::cmbProfileChange(QObject *)
{
    const std::string path = cmbProfile->currentData().toString().toStdString();
    const auto values = ReadConfigFile(path);
    if (!values)
        throw Error("No INI file at \"" + path + "\".");
    FConfig = *values;
    // Address and context are joined with nothing between them, so any slash has to come from the
    // values.
    edtShopClientUrl->setText(ToQString(FConfig.FShopServerAddress + FConfig.FShopServerContext));
    edtMWAccessUrl->setText(ToQString(FConfig.FBankServerAddress + FConfig.FBankServerContext));
    edtCustomerWebPage->setText(ToQString(FConfig.FWebCustomerUrl));
    // Both values go in through one arg call, so a percent sign and digit inside a profile name
    // are not taken for the second place.
    SetStatusText(StatusMessagePanel,
                  QString(ProfileChosenText).arg(cmbProfile->currentText(), ToQString(path)));
    // The first position is stored as an empty name, which RestoreWindowState takes as no choice.
    if (auto settings = Settings())
        settings->setValue(ProfileKey,
                           cmbProfile->currentIndex() == 0 ? QString() : cmbProfile->currentText());
}

// Gives null when no settings path is set, and the callers then remember nothing. Each call opens
// its own QSettings, which writes out its changes when the caller lets go of it.
std::unique_ptr<QSettings> TfmMain::Settings() const
{
    if (FSettingsPath.empty())
        return nullptr;
    return std::make_unique<QSettings>(ToQString(FSettingsPath), QSettings::IniFormat);
}

void TfmMain::RestoreWindowState()
{
    const auto settings = Settings();
    if (!settings)
        return;
    // The profile first: the first showing fills the addresses from it.
    const QString profile = settings->value(ProfileKey).toString();
    // The chooser must be filled by now. A name no longer listed gives -1 and is passed over like
    // an empty one.
    if (const int index = profile.isEmpty() ? -1 : cmbProfile->findText(profile); index > 0) {
        const std::string path = cmbProfile->itemData(index).toString().toStdString();
        try {
            if (const auto values = ReadConfigFile(path)) {
                FConfig = *values;
                const QSignalBlocker blocker(cmbProfile);
                cmbProfile->setCurrentIndex(index);
            }
        } catch (const std::exception &) {
            // A profile that cannot be read leaves the INI file found at start.
        }
    }
    if (settings->contains(GeometryKey))
        restoreGeometry(settings->value(GeometryKey).toByteArray());
    // Docks are matched by object name, so CreateHistoryControls has to come before this.
    if (settings->contains(DockStateKey))
        restoreState(settings->value(DockStateKey).toByteArray());
    for (QSplitter *splitter : findChildren<QSplitter *>())
        if (const QString key = SplitterKeyPrefix + splitter->objectName();
            !splitter->objectName().isEmpty() && settings->contains(key))
            splitter->restoreState(settings->value(key).toByteArray());
    if (settings->value(FormattedKey, false).toBool() && !FFormattedBoxes.empty()) {
        // One box is enough, since chkFormattedClick carries its state to the others. setChecked
        // does not emit clicked, so the handler is called by hand.
        FFormattedBoxes.front()->setChecked(true);
        chkFormattedClick(FFormattedBoxes.front());
    }
}

// Writes what RestoreWindowState reads, except the profile, which cmbProfileChange stores at the
// moment of choosing.
void TfmMain::SaveWindowState()
{
    const auto settings = Settings();
    if (!settings)
        return;
    settings->setValue(GeometryKey, saveGeometry());
    settings->setValue(DockStateKey, saveState());
    // Splitters without a name would all share the bare prefix as their key and overwrite each
    // other.
    for (QSplitter *splitter : findChildren<QSplitter *>())
        if (!splitter->objectName().isEmpty())
            settings->setValue(SplitterKeyPrefix + splitter->objectName(), splitter->saveState());
    settings->setValue(FormattedKey, FPaneTexts.Formatted());
}

// To be called before the send: it notes the road, the kind, the inputs and the address of the
// answer stored so far. RecordInHistory compares that address afterwards to tell a new answer from
// an old one.
TfmMain::HistoryCall TfmMain::BeginHistoryCall()
{
    // Clears the last call's failure and cancel mark, so they cannot end up in this call's entry.
    FLastCall = {};
    const bool direct = DirectMode();
    return {direct, CurrentKind(), FCurrent->Input->Strings(),
            direct ? static_cast<const void *>(FWorkflowState.get()) : FServiceResult.get()};
}

void TfmMain::NoteCallEnded(std::chrono::milliseconds took, const std::exception_ptr &failure,
                            bool cancelled)
{
    FLastCall.took = took;
    // A cancel that came too late, with the call ending well, does not count: cancelled true
    // without a failure gives false.
    FLastCall.cancelled = cancelled && failure;
    if (failure) {
        // The text inside an exception_ptr can only be reached by throwing it again.
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            FLastCall.failure = error.what();
        } catch (...) {
            // Something thrown that is no std::exception has no text, so the failure is set but
            // empty.
            FLastCall.failure = std::string();
        }
    }
}

// Puts the entry together from what BeginHistoryCall and NoteCallEnded left, so both have to run
// first. The captured SOAP texts go in whatever the outcome; after them comes either the failure
// text or the messages and rows of the new answer.
void TfmMain::RecordInHistory(const HistoryCall &call)
{
    if (!FHistoryRecorder.Enabled())
        return;
    SendOutcome outcome;
    outcome.kind = call.kind;
    // Each road has its own capture. With none, the address, texts and status of the entry stay at
    // their defaults.
    const THTTPReqRespLogger *capture = call.direct ? FMwAccessCapture : FShopClientCapture;
    // Demo answers are read from files: nothing went over the wire.
    if (capture && !(call.direct && IsDemoMode(FArguments))) {
        outcome.soapUrl = capture->URL();
        outcome.soapRequest = capture->RequestText();
        outcome.soapResponse = capture->ResponseText();
        outcome.httpStatus = capture->ResponseStatus();
    }
    // A success replaces the stored answer of its road; a failure none.
    const void *answer =
        call.direct ? static_cast<const void *>(FWorkflowState.get()) : FServiceResult.get();
    // A throw in here does not lose the entry: it is still recorded, with whatever was filled in
    // before.
    try {
        // An unchanged address means no new answer was stored. If a call times out while an
        // earlier answer is still held, the entry gets the failure text and not the rows of that
        // earlier answer.
        if (!answer || answer == call.answerBefore) {
            outcome.failure = FLastCall.failure.value_or(std::string());
        } else if (call.direct) {
            const ParsedWorkflowAnswer &parsed = FAnswerCache.Answer(FWorkflowState);
            outcome.messages = parsed.document.Messages();
            outcome.rows = DefaultAnswerRows(call.kind);
            ShowAnswerRecord(parsed.document, call.kind, 0, outcome.rows);
        } else {
            const ServiceResultDisplay display = ShowServiceResult(*FServiceResult, call.kind, 0);
            outcome.messages = MessageCodes(display.message);
            for (const auto &[name, value] : display.rows)
                SetRow(outcome.rows, name, value);
        }
    } catch (const std::exception &) {
        // An answer that cannot be read is shown as such by the answer display.
    }
    FHistoryRecorder.Record(history::EntryFromSend(history::SourceWindow, call.kind, call.direct,
                                                   call.inputs, outcome, FLastCall.took,
                                                   FLastCall.cancelled));
    if (dckHistory->isVisible())
        FHistoryPanel->Refresh();
}

// Puts the entry's inputs back into the grid of its own kind and brings that tab forward; nothing
// is sent. An entry whose kind cannot be parsed is treated like no selection.
void TfmMain::btnHistoryLoadClick(QObject *)
{
    const auto entry = FHistoryPanel->CurrentEntry();
    const auto kind = entry ? ParseTransactionKind(entry->kind) : std::nullopt;
    if (!kind) {
        SetStatusText(StatusMessagePanel, HistoryNothingSelectedText);
        return;
    }
    NameValueGrid *grid = FTabs[*kind].Input;
    NameValueList rows = grid->Strings();
    // Goes by the grid's rows, not the entry's. With A=1 and B=2 in the grid and B=5 and C=7 in
    // the entry, the result is A=1 and B=5: A keeps its value and C is dropped.
    for (std::size_t i = 0; i < rows.Count(); ++i) {
        const std::string name(rows.Name(i));
        // Masked card fields keep what the grid holds: the stars are no card.
        if (!entry->inputs.Contains(name) || MaskedCardValue(name, ""))
            continue;
        rows.SetValueFromIndex(i, entry->inputs.Value(name));
    }
    grid->SetValues(rows);
    ActivateTab(FTabs[*kind].Sheet);
    SetStatusText(StatusMessagePanel, QString(HistoryLoadedText).arg(entry->id));
}

// Writes all the selected entries into one file. An empty path means the user gave up the dialog,
// and the status text stays as it was.
void TfmMain::btnHistorySaveScenarioClick(QObject *)
{
    const auto ids = FHistoryPanel->SelectedIds();
    if (ids.empty()) {
        SetStatusText(StatusMessagePanel, HistoryNothingSelectedText);
        return;
    }
    const QString path =
        FHooks.ChooseSaveFile(HistoryScenarioFileCaption, HistoryScenarioFileFilter);
    if (path.isEmpty())
        return;
    try {
        // Made before the file is opened, because opening truncates: if this throws, a file
        // already there keeps its content.
        const std::string yaml = history::ScenarioYaml(FHistoryPanel->Entries(ids));
        std::ofstream file(path.toStdString(), std::ios::binary | std::ios::trunc);
        file << yaml;
        // Closing writes out what is still buffered, so a full disk may show only now. The test
        // after it covers opening, writing and closing together.
        file.close();
        if (!file)
            throw Error("Cannot write the file \"" + path.toStdString() + "\".");
        SetStatusText(StatusMessagePanel, QString(SavedText).arg(path));
    } catch (const std::exception &failure) {
        OperationFailed(failure);
    }
}

// Works from the recorded entry, not from the panes, so a request can be copied long after later
// sends replaced it there.
void TfmMain::mnuHistoryCopyAsCurlClick(QObject *)
{
    const auto entry = FHistoryPanel->CurrentEntry();
    if (!entry || entry->request.empty()) {
        SetStatusText(StatusMessagePanel, NoRequestText);
        return;
    }
    try {
        FHooks.SetClipboardText(ToQString(CurlCommand(entry->url, entry->request)));
        SetStatusText(StatusMessagePanel, CurlCopiedText);
    } catch (const std::exception &failure) {
        ShowFailure(failure);
    }
}

void TfmMain::mnuHistorySaveExchangeClick(QObject *)
{
    const auto entry = FHistoryPanel->CurrentEntry();
    // One side is enough: a request that never got a response can still be saved.
    if (!entry || (entry->request.empty() && entry->response.empty())) {
        SetStatusText(StatusMessagePanel, NothingToSaveText);
        return;
    }
    const QString folder = FHooks.ChooseFolder(SaveFolderCaption);
    if (folder.isEmpty())
        return;
    try {
        // An entry supplies only these three parts; the start and answer documents stay empty.
        Exchange exchange;
        exchange.url = entry->url;
        exchange.soapRequest = entry->request;
        exchange.soapResponse = entry->response;
        SaveExchange(folder.toStdString(), exchange);
        SetStatusText(StatusMessagePanel, QString(SavedText).arg(folder));
    } catch (const std::exception &failure) {
        OperationFailed(failure);
    }
}

} // namespace zkt::ui
