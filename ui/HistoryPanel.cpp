/*
 * Lists the stored transactions under two filters and shows the current one's request and response
 * below. Refresh reads the store through the filters and refills the list model, then puts
 * selection and current row back by entry id, since row numbers shift. ShowCurrent fetches the
 * current entry from the store again and fills both panes; it runs after a refresh and whenever
 * the current row changes. The store is opened anew for each read, so no handle is held between
 * them. Copying as curl and saving are passed on as signals.
 */
#include "ui/HistoryPanel.h"

#include "transaction/TransactionKindNames.h"
#include "ui/Captions.h"
#include "ui/HistoryCaptions.h"
#include "ui/PaneFindBar.h"
#include "ui/QtText.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace zkt::ui {

namespace {

// Runs parallel to HistoryOutcomeTexts: the same index gives the stored name here and its shown
// text there, so both must be reordered or extended together.
constexpr const char *Outcomes[] = {history::OutcomeSuccess, history::OutcomeFailure,
                                    history::OutcomeCancelled};

// Returns the widget with its own type, so that creating, naming and assigning fit in one
// expression.
template <class Widget>
Widget *Named(Widget *widget, const char *name)
{
    widget->setObjectName(name);
    return widget;
}

// A stored kind name that does not parse is shown as it stands, so such an entry still has a
// readable row.
QString TabCaptionOf(const std::string &kindName)
{
    const auto kind = ParseTransactionKind(kindName);
    return kind ? QString::fromUtf8(TabCaptions[*kind]) : ToQString(kindName);
}

QString CodesText(const std::vector<std::string> &codes)
{
    QStringList texts;
    for (const auto &code : codes)
        texts << ToQString(code);
    return texts.join(", ");
}

// The custom menu policy makes the pane emit customContextMenuRequested instead of opening its own
// menu; the constructor connects that to ShowPaneMenu.
QPlainTextEdit *ReadOnlyPane(QWidget *parent, const char *name)
{
    auto *pane = Named(new QPlainTextEdit(parent), name);
    pane->setReadOnly(true);
    pane->setLineWrapMode(QPlainTextEdit::NoWrap);
    pane->setFont(QFont(PaneFontFamily));
    pane->setContextMenuPolicy(Qt::CustomContextMenu);
    return pane;
}

} // namespace

// The entries of the list, newest first; each text is made when a row is shown.
class HistoryListModel : public QAbstractTableModel {
  public:
    using QAbstractTableModel::QAbstractTableModel;

    // The model reset makes the view drop its selection and current row, so a caller that wants
    // them kept has to note them first, as Refresh does.
    void SetEntries(std::vector<history::HistoryEntry> entries)
    {
        beginResetModel();
        FEntries = std::move(entries);
        endResetModel();
    }
    // The row must exist: at() throws std::out_of_range otherwise.
    std::int64_t IdAt(int row) const { return FEntries.at(static_cast<std::size_t>(row)).id; }

    // Entries have no children, so a valid parent has no rows; without this the tree view would
    // find the whole list again under each row.
    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(FEntries.size());
    }
    int columnCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(std::size(Titles));
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
            section < columnCount())
            return QString::fromUtf8(Titles[section]);
        return {};
    }
    // The case numbers follow the order of Titles, and the default stands for the last column, the
    // duration. A new column needs both a title and a case.
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || role != Qt::DisplayRole)
            return {};
        const history::HistoryEntry &entry = FEntries.at(static_cast<std::size_t>(index.row()));
        switch (index.column()) {
        case 0:
            return ToQString(history::ListTime(entry.time));
        case 1:
            return TabCaptionOf(entry.kind);
        case 2:
            return QString::fromUtf8(entry.road == "direct" ? HistoryDirectRoad
                                                            : HistoryIndirectRoad);
        case 3:
            return QString::fromUtf8(HistoryOutcomeText(entry.outcome));
        case 4:
            return CodesText(entry.codes);
        default:
            return QString(HistoryDurationText).arg(entry.durationMs);
        }
    }

  private:
    static constexpr const char *Titles[] = {HistoryTimeTitle,  HistoryTabTitle,
                                             HistoryRoadTitle,  HistoryOutcomeTitle,
                                             HistoryCodesTitle, HistoryDurationTitle};
    std::vector<history::HistoryEntry> FEntries;
};

// Looks the stored name up in Outcomes and returns the text at the same index; a name not found
// there falls through to the last return.
const char *HistoryOutcomeText(const std::string &outcome)
{
    for (std::size_t i = 0; i < std::size(Outcomes); ++i)
        if (outcome == Outcomes[i])
            return HistoryOutcomeTexts[i];
    return "";
}

HistoryPanel::HistoryPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName("pnlHistory");
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(3);

    auto *filters = new QHBoxLayout;
    cmbHistoryTab = Named(new QComboBox(this), "cmbHistoryTab");
    cmbHistoryTab->addItem(HistoryAllItem, QString());
    // The item shows the tab's caption but carries the kind's stored name, which Refresh reads as
    // filter.kind. The captions can thus change without affecting the filter.
    for (std::size_t kind = 0; kind < TransactionKindCount; ++kind)
        cmbHistoryTab->addItem(QString::fromUtf8(TabCaptions[kind]),
                               ToQString(TransactionKindName(static_cast<TTransactionKind>(kind))));
    cmbHistoryOutcome = Named(new QComboBox(this), "cmbHistoryOutcome");
    cmbHistoryOutcome->addItem(HistoryAllItem, QString());
    for (std::size_t i = 0; i < std::size(Outcomes); ++i)
        cmbHistoryOutcome->addItem(QString::fromUtf8(HistoryOutcomeTexts[i]), QString(Outcomes[i]));
    auto *tabLabel = new QLabel(HistoryTabFilterLabel, this);
    tabLabel->setBuddy(cmbHistoryTab);
    auto *outcomeLabel = new QLabel(HistoryOutcomeFilterLabel, this);
    outcomeLabel->setBuddy(cmbHistoryOutcome);
    filters->addWidget(tabLabel);
    filters->addWidget(cmbHistoryTab, 1);
    filters->addWidget(outcomeLabel);
    filters->addWidget(cmbHistoryOutcome);
    layout->addLayout(filters);

    auto *splitter = Named(new QSplitter(Qt::Vertical, this), "splHistory");
    splitter->setChildrenCollapsible(false);
    lstHistory = Named(new QTreeView(splitter), "lstHistory");
    // The view is the model's parent, so the model goes with it.
    FModel = new HistoryListModel(lstHistory);
    lstHistory->setModel(FModel);
    lstHistory->setRootIsDecorated(false);
    lstHistory->setItemsExpandable(false);
    // Ten thousand rows of one height are laid out without measuring each.
    lstHistory->setUniformRowHeights(true);
    lstHistory->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstHistory->setSelectionBehavior(QAbstractItemView::SelectRows);
    lstHistory->header()->setSectionResizeMode(QHeaderView::Interactive);
    // Wide enough for their usual texts, so that a panel of HistoryPanelWidth shows them all.
    const int widths[] = {132, 124, 68, 78, 70};
    // Five widths for six columns, 472 pixels together. The duration column gets none: a tree
    // view's header stretches its last section over what is left.
    for (int column = 0; column < static_cast<int>(std::size(widths)); ++column)
        lstHistory->setColumnWidth(column, widths[column]);
    splitter->addWidget(lstHistory);

    auto *panes = new QWidget(splitter);
    auto *panesLayout = new QVBoxLayout(panes);
    panesLayout->setContentsMargins(0, 0, 0, 0);
    panesLayout->setSpacing(2);
    chkHistoryFormatted = Named(new QCheckBox(FormattedCaption, panes), "chkHistoryFormatted");
    panesLayout->addWidget(chkHistoryFormatted);
    auto *paneSplitter = Named(new QSplitter(Qt::Horizontal, panes), "splHistoryPanes");
    edtHistoryRequest = ReadOnlyPane(paneSplitter, "edtHistoryRequest");
    edtHistoryResponse = ReadOnlyPane(paneSplitter, "edtHistoryResponse");
    edtHistoryRequest->setPlaceholderText(HistoryRequestTitle);
    edtHistoryResponse->setPlaceholderText(HistoryResponseTitle);
    paneSplitter->addWidget(edtHistoryRequest);
    paneSplitter->addWidget(edtHistoryResponse);
    panesLayout->addWidget(paneSplitter, 1);
    FFindBar = new PaneFindBar("History", {edtHistoryRequest, edtHistoryResponse}, panes);
    panesLayout->addWidget(FFindBar);
    splitter->addWidget(panes);
    layout->addWidget(splitter, 1);

    auto *buttons = new QHBoxLayout;
    btnHistoryLoad = Named(new QPushButton(HistoryLoadCaption, this), "btnHistoryLoad");
    btnHistoryLoad->setToolTip(HistoryLoadHint);
    btnHistorySaveScenario =
        Named(new QPushButton(HistorySaveScenarioCaption, this), "btnHistorySaveScenario");
    btnHistorySaveScenario->setToolTip(HistorySaveScenarioHint);
    buttons->addWidget(btnHistoryLoad);
    buttons->addStretch(1);
    buttons->addWidget(btnHistorySaveScenario);
    layout->addLayout(buttons);

    // Connected after the boxes are filled: adding the first item moves the current index from -1
    // to 0, which would call Refresh before FModel is set.
    for (QComboBox *filter : {cmbHistoryTab, cmbHistoryOutcome})
        connect(filter, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
    // setModel gives the view a new selection model, so this connection has to come after it. It
    // follows the row, so moving between columns of one row does not read the entry again.
    connect(lstHistory->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { ShowCurrent(); });
    connect(chkHistoryFormatted, &QCheckBox::toggled, this,
            [this](bool formatted) { FPaneTexts.SetFormatted(formatted); });
    for (QPlainTextEdit *pane : {edtHistoryRequest, edtHistoryResponse})
        connect(pane, &QPlainTextEdit::customContextMenuRequested, this,
                [this, pane](const QPoint &at) { ShowPaneMenu(pane, at); });
}

// Ids are noted before the model is refilled and looked for afterwards. With entries 4 and 7
// selected and a filter that drops 4, only 7 is selected again.
void HistoryPanel::Refresh()
{
    const auto selected = SelectedIds();
    const QModelIndex current = lstHistory->currentIndex();
    // Here 0 stands for no current row.
    const std::int64_t currentId = current.isValid() ? FModel->IdAt(current.row()) : 0;

    std::vector<history::HistoryEntry> entries;
    std::error_code missing;
    // The error_code overload reports a failed check as false instead of throwing, so the list is
    // then empty.
    if (!FPath.empty() && std::filesystem::exists(FPath, missing)) {
        try {
            history::HistoryFilter filter;
            filter.kind = cmbHistoryTab->currentData().toString().toStdString();
            filter.outcome = cmbHistoryOutcome->currentData().toString().toStdString();
            entries = history::HistoryStore(FPath).List(filter);
        } catch (const std::exception &) {
            // An unreadable history lists nothing; writing it says why.
        }
    }

    // Restoring the current row would emit currentRowChanged and run ShowCurrent. With the signals
    // blocked it runs once, at the end, and also when the former current entry is gone and the
    // panes must empty.
    const QSignalBlocker blocker(lstHistory->selectionModel());
    FModel->SetEntries(std::move(entries));
    QItemSelection keep;
    for (int row = 0; row < FModel->rowCount(); ++row) {
        const std::int64_t id = FModel->IdAt(row);
        // The binary search relies on SelectedIds returning sorted ids. The range spans the whole
        // row because selectedRows counts a row only when all its columns are selected.
        if (std::binary_search(selected.begin(), selected.end(), id))
            keep.select(FModel->index(row, 0), FModel->index(row, FModel->columnCount() - 1));
        // NoUpdate moves the current row without touching the selection, which is restored
        // separately below.
        if (id == currentId)
            lstHistory->selectionModel()->setCurrentIndex(FModel->index(row, 0),
                                                          QItemSelectionModel::NoUpdate);
    }
    lstHistory->selectionModel()->select(keep, QItemSelectionModel::Select);
    ShowCurrent();
}

// The ascending order is part of the contract: Refresh searches the result by halves.
std::vector<std::int64_t> HistoryPanel::SelectedIds() const
{
    std::vector<std::int64_t> ids;
    for (const QModelIndex &row : lstHistory->selectionModel()->selectedRows())
        ids.push_back(FModel->IdAt(row.row()));
    // Ids grow with time: oldest first is the order they were sent in.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Gives nothing when no row is current or its entry has left the store since the list was read.
// Errors of the store pass through to the caller.
std::optional<history::HistoryEntry> HistoryPanel::CurrentEntry() const
{
    const QModelIndex current = lstHistory->currentIndex();
    if (!current.isValid())
        return std::nullopt;
    const auto entries = Entries({FModel->IdAt(current.row())});
    if (entries.empty())
        return std::nullopt;
    return entries.front();
}

// Keeps the order of ids and skips those the store no longer has, so the result can be shorter:
// asked for 3, 5 and 8 with 5 gone, it returns 3 and 8. An unset path or a missing file gives an
// empty result.
std::vector<history::HistoryEntry> HistoryPanel::Entries(const std::vector<std::int64_t> &ids) const
{
    std::vector<history::HistoryEntry> entries;
    std::error_code missing;
    if (FPath.empty() || !std::filesystem::exists(FPath, missing))
        return entries;
    const history::HistoryStore store(FPath);
    for (const auto id : ids)
        if (auto entry = store.Get(id))
            entries.push_back(std::move(*entry));
    return entries;
}

void HistoryPanel::ShowCurrent()
{
    std::optional<history::HistoryEntry> entry;
    try {
        entry = CurrentEntry();
    } catch (const std::exception &) {
        // The file went away meanwhile: the panes empty.
    }
    // Both panes are set even without an entry, so that the texts of the one shown before do not
    // stay.
    FPaneTexts.Show(edtHistoryRequest, entry ? entry->request : std::string(), RawXmlPaneText);
    FPaneTexts.Show(edtHistoryResponse, entry ? entry->response : std::string(), RawXmlPaneText);
    // A call that brought no answer tells why where the answer would be.
    edtHistoryResponse->setPlaceholderText(entry && !entry->failure.empty()
                                               ? ToQString(entry->failure)
                                               : QString(HistoryResponseTitle));
}

void HistoryPanel::ShowPaneMenu(QPlainTextEdit *pane, const QPoint &at)
{
    // createStandardContextMenu leaves the menu to the caller; exec returns once it is closed, and
    // the unique_ptr then deletes it.
    const std::unique_ptr<QMenu> menu(pane->createStandardContextMenu(at));
    menu->addSeparator();
    // Both added actions concern the current entry, so they are disabled without one; the standard
    // ones are left as they are.
    const bool any = lstHistory->currentIndex().isValid();
    menu->addAction(CopyAsCurlCaption, this, [this] { emit CopyAsCurlRequested(); })
        ->setEnabled(any);
    menu->addAction(SaveExchangeCaption, this, [this] { emit SaveExchangeRequested(); })
        ->setEnabled(any);
    // A scroll area reports the menu position in its viewport's coordinates, so the viewport does
    // the mapping to the screen.
    menu->exec(pane->viewport()->mapToGlobal(at));
}

} // namespace zkt::ui
