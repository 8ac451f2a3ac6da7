#include "browser/filefilterdialog.h"

#include "browser/saving/filterpatterns.h"
#include "browser/saving/savingglobals.h"
#include "gui/helppages.h"

#include <QAbstractItemView>
#include <QGuiApplication>
#include <QMutexLocker>
#include <QScreen>

namespace {

// The presets are far wider than the box the dialog has room for: each one
// is shown whole in its list, as wide as the screen allows, and in its
// tooltip, wrapped after its commas.
void ShowPresetsWhole(QComboBox *box)
{
    int widest = 0;
    const QFontMetrics metrics(box->view()->font());
    for (int i = 0; i < box->count(); ++i) {
        const QString text = box->itemText(i);
        widest = qMax(widest, metrics.horizontalAdvance(text));
        QString tip = text.toHtmlEscaped();
        tip.replace(QLatin1Char(','), QStringLiteral(",&#8203;"));
        box->setItemData(i, QStringLiteral("<p>") + tip + QStringLiteral("</p>"), Qt::ToolTipRole);
    }
    // Room for the item's margins and the list's frame and scroll bar.
    widest += 4 * box->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 40;
    const QScreen *screen = box->screen() ? box->screen() : QGuiApplication::primaryScreen();
    if (screen)
        widest = qMin(widest, screen->availableGeometry().width() - 20);
    box->view()->setTextElideMode(Qt::ElideRight);
    box->view()->setMinimumWidth(qMax(widest, box->width()));
}

} // namespace

FileFilterDlg::FileFilterDlg(QWidget *parent) : QDialog(parent)
{
    setupUi(this);
    LoadActiveFilter();
    FillFilterPresets();
    ShowPresetsWhole(fileFilterCmbBox);

    connect(HelpButton, &QPushButton::clicked, this, &FileFilterDlg::OnFileFilterHelp);
    connect(addFilterBtn, &QPushButton::clicked, this, &FileFilterDlg::AddFilterFileToList);
    connect(removeFilterBtn, &QPushButton::clicked, this, &FileFilterDlg::RemoveFilterFileFromList);
    connect(includeFilterFileBtn, &QPushButton::clicked, this, &FileFilterDlg::IncludeFilterFile);
    connect(excludeFileFilterBtn, &QPushButton::clicked, this, &FileFilterDlg::ExcludeFilterFile);
    connect(fileFilterCmbBox, &QComboBox::textActivated, this, &FileFilterDlg::SetCmbToolTip);
    connect(cancelBtn, &QPushButton::clicked, this, &FileFilterDlg::OnCancel);
    connect(RemoveFilterButton, &QPushButton::clicked, this, &FileFilterDlg::OnRemoveFilterAdded);
}

FileFilterDlg::~FileFilterDlg() = default;

QStringList FileFilterDlg::PresetGroups()
{
    return {tr("Graphics Files(*.nef,*.crw,*.cr2,*.orf,*.sr2,*.k25,*.kdc,*.dcr,*.raf,*.mrw,*.pef,*.x3f,*.jpeg,"
               "*.jpg,*.tiff,*.tif,*.bmp,*.png,*.gif,*.xcf,*.pat)"),
            tr("Movie Files(*.avi,*.mp4,*.wmv,*.mov)"),
            tr("Sound Files(*.wav,*.mp3,*.aiff,*.rps,*.midi,*.m4a,*.au,*.ogg,*.wma,*.rfl,*.rns)")};
}

void FileFilterDlg::SetListButtonsEnabled(bool on)
{
    removeFilterBtn->setEnabled(on);
    includeFilterFileBtn->setEnabled(on);
    excludeFileFilterBtn->setEnabled(on);
}

void FileFilterDlg::LoadActiveFilter()
{
    m_patterns.clear();
    fileFilterListWidget->clear();
    SetListButtonsEnabled(false);
    RemoveFilterButton->setEnabled(false);
    addFilterBtn->setText(tr("Add"));

    QMutexLocker lock(&ActiveFilterLock);
    if (!FilterListHead)
        return;
    addFilterBtn->setText(tr("Modify"));
    RemoveFilterButton->setEnabled(true);
    SetListButtonsEnabled(true);
    for (const FILTERNODE *node = FilterListHead; node; node = node->next) {
        const QString pattern = QString::fromLatin1(node->pattern ? node->pattern : "");
        fileFilterListWidget->addItem(pattern);
        m_patterns.append(pattern);
    }
}

void FileFilterDlg::FillFilterPresets()
{
    setWindowFlags(Qt::Sheet);
    m_presets = PresetGroups();
    fileFilterCmbBox->addItems(m_presets);
    fileFilterCmbBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // No preset chosen, and an empty text.
    fileFilterCmbBox->setCurrentIndex(-1);
}

void FileFilterDlg::AddFilterFileToList()
{
    for (const QString &pattern : AddFilterPatterns(m_patterns, fileFilterCmbBox->currentText()))
        fileFilterListWidget->addItem(pattern);
    SetListButtonsEnabled(true);
}

void FileFilterDlg::RemoveFilterFileFromList()
{
    const int row = fileFilterListWidget->currentRow();
    if (row >= 0) {
        QListWidgetItem *item = fileFilterListWidget->takeItem(row);
        m_patterns.removeAll(item->text());
        delete item;
    }
    if (m_patterns.isEmpty())
        SetListButtonsEnabled(false);
}

void FileFilterDlg::BuildActiveFilter(uint8_t excludeMode)
{
    // The old filter is freed and the new one made in one step under the
    // filter's lock; a saving run works from its own copy.
    SetActiveFilter(m_patterns, excludeMode);
}

void FileFilterDlg::IncludeFilterFile()
{
    BuildActiveFilter(0);
    RemoveFilterButton->setEnabled(true);
}

void FileFilterDlg::ExcludeFilterFile()
{
    BuildActiveFilter(1);
    RemoveFilterButton->setEnabled(true);
}

void FileFilterDlg::OnRemoveFilterAdded()
{
    FreeActiveFilter();
    hide();
}

void FileFilterDlg::OnCancel()
{
    // Only Include, Exclude and Remove File Filter change the active filter:
    // Close leaves it as it is, also when another filter dialog has changed
    // it meanwhile.
}

void FileFilterDlg::SetCmbToolTip(const QString &text)
{
    fileFilterCmbBox->setToolTip(text);
}

void FileFilterDlg::OnFileFilterHelp()
{
    OpenHelpPage(QStringLiteral("/help/Applying_Filters.htm"));
}
