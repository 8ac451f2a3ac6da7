#include "browser/finddialog.h"

#include "browser/browserglobals.h"
#include "browser/fileicons.h"
#include "browser/filelistrow.h"
#include "browser/itemtexts.h"
#include "browser/listingwindow.h"
#include "gui/helppages.h"
#include "gui/prompts.h"
#include "hfs/hfsglobals.h"
#include "hfs/qmacfilesysthread.h"
#include "media/mediaglobals.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringMatcher>
#include <QStringView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <utility>
#include <vector>

namespace {

// Names copied from the list per turn of its lock.
constexpr qsizetype SearchBatch = 4096;
// How long one Find or Find Next may search before it stops and says so.
qint64 searchTimeBudget = 400;

const Qt::ItemFlags RowFlags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;

// A row of a found folder's listing. A found folder can hold a hundred
// thousand entries: a row keeps the item and what its texts are made from,
// and makes each text, the icon and the check box only when asked, so
// that only the rows on the screen ever make them. A value set on the row
// (a ticked box, a renamed item) is kept and answered instead. The rows take
// the list's own font, the window's "Lucida Grande" at 11 points; what they
// have alike with the window's own rows comes from FileListRow.
class FoundListRow : public FileListRow
{
public:
    enum { Type = UserType + 1 };

    FoundListRow(TREEITEM *item, DateColumns dates)
        : FileListRow(Type), m_item(item), m_name(TreeItemName(item)),
          m_dataSize(item->info.dataSize), m_itemId(item->info.itemId), m_parentId(item->info.parentId),
          m_created(item->info.creationDate), m_modified(item->info.modificationDate),
          m_folder(item->info.kind == ItemKindFolder), m_checkState(item->info.checkState), m_dates(dates)
    {
        setFlags(RowFlags);
    }

    QVariant data(int column, int role) const override
    {
        const QVariant stored = QTreeWidgetItem::data(column, role);
        if (stored.isValid())
            return stored;
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return columnText(column);
        case Qt::DecorationRole:
            if (column == 0)
                return m_folder ? FolderIcon() : FindDlg::IconForFoundFileName(m_name);
            break;
        case Qt::CheckStateRole:
            // The box shows the item's own state, as the window's listing
            // does: a checked file shown unticked would be saved unseen.
            if (column == 0)
                return int(ListingWindow::RowStateOf(m_checkState));
            break;
        case Qt::UserRole:
            if (column == 0)
                return QVariant::fromValue(quintptr(m_item));
            break;
        case Qt::TextAlignmentRole:
            if (column == 0)
                return int(Qt::AlignLeft | Qt::AlignVCenter);
            if (column == 1)
                return int(Qt::AlignCenter);
            break;
        default:
            break;
        }
        return FileListRow::data(column, role);
    }

private:
    QString columnText(int column) const
    {
        switch (column) {
        case 0:
            return m_name;
        case 1:
            return m_folder ? QStringLiteral("Folder") : QStringLiteral("File");
        case 2:
            return m_folder ? QStringLiteral("--") : FoundSizeText(m_dataSize);
        case 3:
            return QString::number(m_itemId);
        case 4:
            return QString::number(m_parentId);
        case 5:
        case 6:
            return DateColumnText(m_dates, column == 5 ? m_created : m_modified);
        default:
            return QString();
        }
    }

    TREEITEM *m_item;
    // The item's numbers as they were when listed: a running scan may still
    // change the item.
    QString m_name;
    uint64_t m_dataSize;
    uint32_t m_itemId;
    uint32_t m_parentId;
    uint32_t m_created;
    uint32_t m_modified;
    bool m_folder;
    uint8_t m_checkState;
    DateColumns m_dates;
};

} // namespace

FindDlg::FindDlg(QWidget *parent) : QDialog(parent)
{
    setupUi(this);
    setWindowFlags(Qt::Sheet);
    MatchCaseCheck->setChecked(true);
    m_pFindButton->setEnabled(false);
    MinimalCheckBox->setEnabled(false);
    WildcardCheckBox->setEnabled(false);
    m_pFindNext->setEnabled(false);

    connect(HelpButton, &QPushButton::clicked, this, &FindDlg::OnFindHelp);
    connect(m_pFindLineEdit, &QLineEdit::textChanged, this, &FindDlg::OnChangeText);
    connect(m_pFindButton, &QPushButton::clicked, this, &FindDlg::FindName);
    connect(RegularExpCheck, &QCheckBox::toggled, this, &FindDlg::SetRegularExp);
    connect(MatchWholeWordCheck, &QCheckBox::toggled, this, &FindDlg::SetMatchWholeWord);
    connect(m_pFindNext, &QPushButton::clicked, this, &FindDlg::FindNext);
}

FindDlg::~FindDlg() = default;

void FindDlg::OnChangeText(const QString &text)
{
    m_pFindButton->setEnabled(!text.isEmpty());
}

void FindDlg::SetRegularExp(bool on)
{
    RegularExpCheck->setEnabled(true);
    MinimalCheckBox->setEnabled(on);
    WildcardCheckBox->setEnabled(on);
    MatchWholeWordCheck->setEnabled(!on);
}

void FindDlg::SetMatchWholeWord(bool on)
{
    RegularExpCheck->setEnabled(!on);
    MinimalCheckBox->setEnabled(false);
    WildcardCheckBox->setEnabled(false);
    MatchWholeWordCheck->setEnabled(true);
}

void FindDlg::FindName()
{
    m_firstSearch = true;
    m_lastIndex = -1;
    m_listGeneration = ResultListGeneration;
    m_view = ActiveFileView;
    FindNextMatch();
    m_firstSearch = false;
}

void FindDlg::FindNext()
{
    // A position in a list that has been emptied since (Home, a new scan)
    // means nothing: the search starts again at the top.
    if (m_listGeneration != ResultListGeneration || m_view != ActiveFileView) {
        m_lastIndex = -1;
        m_listGeneration = ResultListGeneration;
        m_view = ActiveFileView;
        m_firstSearch = true;
    }
    FindNextMatch();
    m_firstSearch = false;
}

void FindDlg::SetSearchTimeBudget(qint64 milliseconds)
{
    searchTimeBudget = milliseconds;
}

void FindDlg::OnFindHelp()
{
    OpenHelpPage(QStringLiteral("/help/Finding_Files_using_Find.htm"));
}

void FindDlg::FindNextMatch()
{
    ListingWindow *view = ActiveFileView;
    if (view)
        view->FileListWidget()->clearSelection();

    const QString pattern = m_pFindLineEdit->text();
    const Qt::CaseSensitivity cs = MatchCaseCheck->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
    enum class Mode { Plain, WholeName, Expression };
    const Mode mode = MatchWholeWordCheck->isChecked() ? Mode::WholeName
                      : RegularExpCheck->isChecked()   ? Mode::Expression
                                                       : Mode::Plain;
    m_found = false;
    m_stopped = false;
    if (pattern.isEmpty())
        return;

    QRegularExpression expression;
    if (mode == Mode::Expression) {
        QRegularExpression::PatternOptions options;
        if (cs == Qt::CaseInsensitive)
            options |= QRegularExpression::CaseInsensitiveOption;
        if (MinimalCheckBox->isChecked())
            options |= QRegularExpression::InvertedGreedinessOption;
        // A match anywhere in the name, as for an expression.
        const QString source = WildcardCheckBox->isChecked()
                                   ? QRegularExpression::wildcardToRegularExpression(
                                         pattern, QRegularExpression::UnanchoredWildcardConversion)
                                   : pattern;
        expression = QRegularExpression(source, options);
        if (!expression.isValid()) {
            // Nothing can match an expression that does not compile; the
            // search is not made and the last hit stays where it was.
            m_pFindNext->setEnabled(false);
            ShowMessage(this, QMessageBox::Information, tr("MorvaneZandrel"),
                        tr("The regular expression is not valid: %1 (at character %2).")
                            .arg(expression.errorString())
                            .arg(expression.patternErrorOffset() + 1));
            return;
        }
        expression.optimize();
    }
    // A hundred thousand names are searched for one text: its tables are made once.
    const QStringMatcher matcher(pattern, cs);
    const QString upperPattern = mode == Mode::WholeName && cs == Qt::CaseInsensitive ? pattern.toUpper() : QString();

    // The names are copied a batch at a time under the list's lock and
    // compared without it, so that a scan appending and the title pass are
    // never held up for long. Names may be read unlocked elsewhere only on
    // this thread, which is the one that empties the list.
    TREEITEM *hit = nullptr;
    QString stopped;
    QElapsedTimer clock;
    clock.start();
    qsizetype i = qMax<qsizetype>(m_lastIndex, -1) + 1;
    qsizetype count = 0;
    std::vector<std::pair<TREEITEM *, QString>> batch;
    for (;;) {
        batch.clear();
        {
            QMutexLocker lock(&ResultListLock);
            count = ResultItemList.size();
            const qsizetype end = qMin(count, i + SearchBatch);
            batch.reserve(size_t(qMax<qsizetype>(end - i, 0)));
            for (qsizetype at = i; at < end; ++at) {
                TREEITEM *item = ResultItemList.at(at);
                // Items lie apart in memory: the names ahead are fetched
                // while this one is copied.
                if (at + 8 < end)
                    __builtin_prefetch(ResultItemList.at(at + 8)->name);
                batch.emplace_back(item, TreeItemNameView(item).toString());
            }
        }
        if (batch.empty())
            break;
        for (const auto &[item, name] : batch) {
            // The roots (the volume's or the scan's top folder) are not
            // results; they may stand anywhere in the list.
            const bool root = item->info.kind == ItemKindFolder && item->info.parentId == 0;
            bool passes = false;
            if (!root) {
                switch (mode) {
                case Mode::Plain:
                    passes = matcher.indexIn(name) >= 0;
                    break;
                case Mode::WholeName:
                    passes = cs == Qt::CaseSensitive ? name == pattern : name.toUpper() == upperPattern;
                    break;
                case Mode::Expression: {
                    const QRegularExpressionMatch match = expression.match(name);
                    // PCRE gives up on a name that takes it too many steps:
                    // the search stops there rather than try every such name.
                    if (!match.isValid())
                        stopped = tr("The search was stopped at \"%1\": the regular expression takes too much "
                                     "work on this name. Simplify the expression, or click Find Next to go on "
                                     "after this name.")
                                      .arg(name);
                    passes = match.hasMatch();
                    break;
                }
                }
            }
            if (passes) {
                hit = item;
                m_found = true;
                break;
            }
            if (stopped.isEmpty() && clock.elapsed() >= searchTimeBudget)
                stopped = tr("The search was stopped after %1 of %2 entries: it took too long. Click Find Next "
                             "to go on from there.")
                              .arg(i + 1)
                              .arg(count);
            if (!stopped.isEmpty())
                break;
            ++i;
        }
        if (hit || !stopped.isEmpty())
            break;
    }
    m_lastIndex = hit || !stopped.isEmpty() ? i : count;
    m_stopped = !stopped.isEmpty();

    if (hit) {
        SelectFoundItem(hit);
        return;
    }
    if (m_stopped) {
        // Find Next goes on after the name the search stopped at.
        ShowMessage(this, QMessageBox::Information, tr("MorvaneZandrel"), stopped);
        m_pFindNext->setEnabled(true);
        return;
    }
    m_pFindNext->setEnabled(false);
    ShowMessage(this, QMessageBox::Information, tr("MorvaneZandrel"),
                m_firstSearch ? tr("No matching entries found.") : tr("No more matching entries found."));
    if (mode == Mode::Plain)
        m_pFindNext->setEnabled(true);
}

void FindDlg::SelectFoundItem(TREEITEM *item)
{
    ListingWindow *view = ActiveFileView;
    if (!view || !item)
        return;
    QTreeWidget *tree = view->FolderTreeWidget();
    tree->clearSelection();

    QTreeWidgetItem *folderRow = nullptr;
    if (item->info.kind == ItemKindFolder) {
        // The folder's own row, which holds its item: another folder whose
        // name merely contains this one's is not it.
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if (ListingWindow::ItemOfRow(*it) == item) {
                folderRow = *it;
                break;
            }
    } else {
        folderRow = view->FolderRowOf(item->info.parentId);
    }
    if (!folderRow)
        return;
    view->SelectFolderInTree(folderRow);
    tree->scrollToItem(folderRow);

    if (item->info.kind == ItemKindFolder) {
        FillFoundFolderList(item->info.itemId);
        view->SetListedFolder(folderRow);
        return;
    }
    QTreeWidgetItem *fileRow = FillFoundFolderList(item->info.parentId, item);
    view->SetListedFolder(folderRow);
    if (fileRow) {
        // Selecting the row previews the file.
        view->FileListWidget()->setCurrentItem(fileRow);
        view->FileListWidget()->scrollToItem(fileRow);
    }
}

bool FindDlg::ListingStillShown(ListingWindow *view, uint32_t folderId, DateColumns dates, qsizetype listCount) const
{
    const QTreeWidget *list = view->FileListWidget();
    if (view != m_listed.view || folderId != m_listed.folderId || dates != m_listed.dates
        || listCount != m_listed.listCount || ResultListGeneration != m_listed.generation
        || list->topLevelItemCount() != m_listed.entries.size())
        return false;
    if (m_listed.entries.isEmpty())
        return true;
    // Only this dialog's rows are of this type; rows of the same folder made
    // by another Find dialog are the same rows.
    for (const int at : {0, int(m_listed.entries.size() - 1)}) {
        const QTreeWidgetItem *row = list->topLevelItem(at);
        if (row->type() != FoundListRow::Type || ListingWindow::ItemOfRow(row) != m_listed.entries.at(at))
            return false;
    }
    return true;
}

QTreeWidgetItem *FindDlg::FillFoundFolderList(uint32_t folderId, const TREEITEM *wanted)
{
    ListingWindow *view = ActiveFileView;
    if (!view)
        return nullptr;
    m_engine = ActiveMacFileSysThread.load();
    QTreeWidget *list = view->FileListWidget();
    list->setIconSize(QSize(16, 16));

    const DateColumns dates = DateColumnsFor(m_engine ? m_engine->LoadedMode() : 0);

    QTreeWidgetItem *wantedRow = nullptr;
    qsizetype listCount = 0;
    {
        QMutexLocker lock(&ResultListLock);
        listCount = ResultItemList.size();
    }
    if (ListingStillShown(view, folderId, dates, listCount)) {
        // Find Next within the folder listed last: the rows on show are the
        // ones a new listing would make (the list has not changed since), so
        // a folder of a hundred thousand entries is not listed again.
        const qsizetype at = wanted ? m_listed.entries.indexOf(wanted) : -1;
        wantedRow = at >= 0 ? list->topLevelItem(int(at)) : nullptr;
    } else {
        list->clear();
        m_listed = {};
        QList<QTreeWidgetItem *> rows;
        {
            QMutexLocker lock(&ResultListLock);
            for (TREEITEM *entry : std::as_const(ResultItemList)) {
                if (entry->info.parentId != folderId)
                    continue;
                auto *row = new FoundListRow(entry, dates);
                if (entry == wanted && !wantedRow)
                    wantedRow = row;
                rows.append(row);
                m_listed.entries.append(entry);
            }
            m_listed.listCount = ResultItemList.size();
        }
        list->setUpdatesEnabled(false);
        list->addTopLevelItems(rows);
        list->setUpdatesEnabled(true);
        m_listed.view = view;
        m_listed.folderId = folderId;
        m_listed.dates = dates;
        m_listed.generation = ResultListGeneration;
    }

    m_pFindButton->setEnabled(false);
    m_pFindNext->setEnabled(true);
    return wantedRow;
}

QIcon FindDlg::IconForFoundFileName(const QString &name)
{
    return FoundFileIcon(name);
}
