// Log entries and the totals text of the HFS engine.

#include "hfs/qmacfilesysthread.h"

#include "media/driveinfo.h"
#include "media/mediaglobals.h"

#include <QDate>
#include <QTime>

namespace {

// "1.39 GB": 8 significant digits, cut (not rounded) two places after the point.
QString driveSizeText(uint64_t bytes)
{
    // The unit is the largest one the size reaches: any bit at or above bit 30 means at least 1
    // GiB, at or above bit 20 at least 1 MiB. Anything smaller, zero included, is shown in KB, so
    // 512 bytes gives "0.5 KB".
    double value = 0;
    const char *unit = " KB";
    if (bytes >> 30) {
        value = double(bytes) / double(1ull << 30);
        unit = " GB";
    } else if (bytes >> 20) {
        value = double(bytes) / double(1ull << 20);
        unit = " MB";
    } else {
        value = double(bytes) / double(1ull << 10);
    }
    QString number = QStringLiteral("%1").arg(value, 0, 'g', 8);
    const qsizetype dot = number.indexOf(QLatin1Char('.'));
    // Worked through: 1500000000 bytes is 1.3969838... GiB, which the 'g' format writes as
    // "1.3969839" and the cut turns into "1.39 GB". Truncating past the string's end changes
    // nothing, so "1.5" stays "1.5".
    if (dot >= 0)
        number.truncate(dot + 3);
    return number + QLatin1String(unit);
}

// Decodes the UTF-8 text and keeps only what comes before its first comma, or the whole text when
// there is none. The selected-drive titles use it to drop whatever a record's name carries after a
// comma.
QString beforeComma(const QByteArray &text)
{
    const QString name = QString::fromUtf8(text);
    const qsizetype comma = name.indexOf(QLatin1Char(','));
    return comma < 0 ? name : name.left(comma);
}

} // namespace

// Unlike driveSizeText, this rounds to 4 significant digits through the 'g' format: 1500000000
// bytes gives "Total 1.397 GB". The thresholds are the same, with 1 GiB and 1 MiB as the switch
// points.
QString QMacFileSysThread::FormatTotalsText(uint64_t bytes, uint32_t files, uint32_t folders)
{
    QString size;
    if (bytes >> 30)
        size = QStringLiteral("%1 GB").arg(double(bytes) / double(1ull << 30), 0, 'g', 4);
    else if (bytes >> 20)
        size = QStringLiteral("%1 MB").arg(double(bytes) / double(1ull << 20), 0, 'g', 4);
    else
        size = QStringLiteral("%1 KB").arg(double(bytes) / double(1ull << 10), 0, 'g', 4);
    // Only the words pass through tr(). The " in " joiners and the numbers are added as built, so
    // a translation changes each phrase but not the order of size, file count and folder count.
    return tr("Total ") + size + QLatin1String(" in ") + QString::number(files) + tr(" File(s)") +
           QLatin1String(" in ") + QString::number(folders) + tr(" Folder(s)");
}

// Besides returning the stamp, each call overwrites m_clock with the current date and time.
// m_clock therefore holds the moment of the latest entry that asked for a stamp. The date and the
// time are each in Qt::TextDate form, joined by a comma.
QString QMacFileSysThread::Stamp()
{
    m_clock = QDateTime::currentDateTime();
    return m_clock.date().toString(Qt::TextDate) + QLatin1Char(',') + m_clock.time().toString(Qt::TextDate);
}

// The record's kind decides the wording. A nonzero parentId marks a volume inside a drive,
// DriveKindBlockStorage is titled as an iPod, and anything else is a drive or an image. Each case
// emits one entry with a title and a size line.
void QMacFileSysThread::LogSelectedDrive(const DRIVEINFO *source)
{
    QString title;
    QString state;
    if (source->parentId != 0) {
        // A volume whose header could not be read has no name of its own in
        // its record: it goes by its map entry's (the name an intact one of
        // it shows), or says that none was read.
        QByteArray name = KeepDriveList ? TextField(source->volumeName) : TextField(source->displayName);
        // With KeepDriveList set, the volume name is tried first and the display name second;
        // otherwise the order is reversed. Only when both are empty does the title say no name was
        // read.
        if (name.isEmpty())
            name = KeepDriveList ? TextField(source->displayName) : TextField(source->volumeName);
        title = tr("Volume : ") + (name.isEmpty() ? tr("(no name could be read)") : beforeComma(name)) + tr(" Selected");
        // The size is the record's stored sizeText, shown as it is and not rebuilt from a byte
        // count.
        state = tr("Drive Size : ") + QString::fromUtf8(TextField(source->sizeText));
    } else if (source->kind == DriveKindBlockStorage) {
        title = tr("iPod  : ") + beforeComma(TextField(source->displayName)) + tr(" Selected");
        state = tr("iPod Size : ") + QString::fromUtf8(TextField(source->sizeText));
    } else {
        const bool volumeImage = source->kind == ImageKindVolume;
        // Any image record gives the size of its sectors (never its trailer).
        const bool image = IsImageKind(source->kind);
        title = (volumeImage ? QStringLiteral("Volume Image : ") : QString()) +
                beforeComma(TextField(source->displayName)) + tr(" Selected");
        // Unlike the two cases above, this size is built from sizeBytes through driveSizeText, and
        // only for kinds that IsImageKind accepts.
        state = tr("Drive Size : ") + driveSizeText(image ? source->sizeBytes : 0);
    }
    emit CreateMacFileSysLog(title, state, Stamp());
}

void QMacFileSysThread::LogSearchingFoldersAndFiles()
{
    emit CreateMacFileSysLog(tr("Searching Folders and Files"), tr("Process Started"), tr("Started on : ") + Stamp());
}

void QMacFileSysThread::LogNoDataFound()
{
    // The title and time fields are empty, so the entry carries only its message.
    emit CreateMacFileSysLog(QString(), tr("No Data Found "), QString());
}

// Nothing is logged when the drive was opened from saved scan information. Otherwise an incomplete
// scan closes with its reason and "Ended on", and only a scan with nothing missing says "Process
// Completed".
void QMacFileSysThread::LogProcessCompleted()
{
    if (OpenUsingScanInfo)
        return;
    // A listing that misses part of its catalog is not complete, and says why.
    const QString incomplete = IncompleteScanText();
    if (!incomplete.isEmpty()) {
        emit CreateMacFileSysLog(QString(), incomplete, tr("Ended on : ") + Stamp());
        return;
    }
    emit CreateMacFileSysLog(QString(), tr("Process Completed"), tr("Completed on : ") + Stamp());
}

void QMacFileSysThread::LogProcessAborted()
{
    emit CreateMacFileSysLog(QString(), tr("Process Aborted by User"), tr("Aborted on : ") + Stamp());
}

void QMacFileSysThread::LogAdvanceRecovery()
{
    // The title names Advance Recovery when the source is an image or the drive list is kept, and
    // uses the formatted-media wording otherwise.
    const QString title = (SourceIsImage || KeepDriveList) ? tr("Advance Recovery") : tr("Formatted Media/Lost File Recovery");
    emit CreateMacFileSysLog(title, tr("Process Started"), tr("Started on : ") + Stamp());
}

void QMacFileSysThread::LogOpenUsingScanInformation()
{
    emit CreateMacFileSysLog(tr("Open drive using Scan Information"), tr("Process Started"),
                             tr("Started on : ") + Stamp());
}

void QMacFileSysThread::LogSavingScanInformation(const QString &path)
{
    emit CreateMacFileSysLog(tr("Saving Scan Information"), path, tr("Started on : ") + Stamp());
}

// The wording matches a completed scan in LogProcessCompleted, but IncompleteScanText is not
// consulted here.
void QMacFileSysThread::LogSaveScanCompleted()
{
    emit CreateMacFileSysLog(QString(), tr("Process Completed"), tr("Completed on : ") + Stamp());
}

// The reason is appended as given; an empty reason leaves only the "Process Failed: " prefix.
void QMacFileSysThread::LogScanInfoFailed(const QString &reason)
{
    emit CreateMacFileSysLog(QString(), tr("Process Failed: ") + reason, tr("Failed on : ") + Stamp());
}

void QMacFileSysThread::LogSourceEndsEarly()
{
    const uint64_t held = SourceEndByte();
    const uint64_t reach = VolumeReachByte();
    // An end of UINT64_MAX counts as no known end, and nothing is logged. For example, held
    // 1000000 with reach 2000000 logs both numbers, while a reach of 1000000 or less logs nothing.
    if (held == UINT64_MAX || reach <= held)
        return;
    emit CreateMacFileSysLog(tr("Source Ends Before Its Volume"),
                             tr("The source holds %1 bytes, but its volume reaches to byte %2: what lies past "
                                "the end of the source cannot be read.")
                                 .arg(held)
                                 .arg(reach),
                             Stamp());
}

// The entry is emitted with m_linksNotFollowed as it stands, whatever its value, zero included.
void QMacFileSysThread::LogLinksNotFollowed()
{
    emit CreateMacFileSysLog(tr("Hard Links Not Followed"),
                             tr("%1 hard-linked file(s) are listed as their links, of 0 bytes: the catalog record "
                                "of the file that holds their data (an \"iNode\" file of the volume's hidden "
                                "folder) was not found.")
                                 .arg(m_linksNotFollowed),
                             Stamp());
}

// An empty result means nothing was missed; any other result is the reason LogProcessCompleted
// shows. A failure recorded in m_volumeReach is reported first and takes precedence over every
// count further down.
QString QMacFileSysThread::IncompleteScanText() const
{
    // A volume whose header or catalog could not be read lists nothing at all.
    const uint64_t held = SourceEndByte();
    switch (m_volumeReach.load()) {
    case HeaderPastEnd:
    case HeaderCut: {
        const QString header = m_primaryHeaderIsMdb ? tr("master directory block") : tr("volume header");
        if (m_volumeReach == HeaderPastEnd)
            return tr("Scan incomplete: the %1 lies past the end of the source (the source holds %2 bytes, the %1 "
                      "starts at byte %3); no folder or file could be listed.")
                .arg(header)
                .arg(held)
                .arg(m_primaryHeaderByte);
        // The held-byte count cannot wrap, because NoteHeaderNotHeld sets HeaderCut only when the
        // header starts before the source's end. With held 1200 and the header at 1024, the text
        // says 176 of its 512 bytes are held.
        return tr("Scan incomplete: the %1 is cut short: the source ends inside it (the source holds %2 bytes, the "
                  "%1 starts at byte %3, and only %4 of its 512 bytes are held); no folder or file could be listed.")
            .arg(header)
            .arg(held)
            .arg(m_primaryHeaderByte)
            .arg(held - m_primaryHeaderByte);
    }
    case CatalogPastEnd:
    case CatalogCut: {
        // Advance Recovery still looks at the sectors the source holds.
        const QString listed = m_listedWithoutCatalog
                                   ? tr("the folders and files listed are those named by old catalog nodes found in "
                                        "the sectors the source holds.")
                                   : tr("no folder or file could be listed.");
        if (m_volumeReach == CatalogPastEnd)
            return tr("Scan incomplete: the catalog lies past the end of the source (the source holds %1 bytes, the "
                      "catalog starts at byte %2); %3")
                .arg(held)
                .arg(m_catalogHeader.headerByte)
                .arg(listed);
        // held minus headerByte stays positive, because MountVolume sets CatalogCut only when the
        // catalog starts below the source's end.
        return tr("Scan incomplete: the catalog's first node is cut short: the source ends inside it (the source "
                  "holds %1 bytes, the catalog starts at byte %2, and only %3 bytes of its first node are held); %4")
            .arg(held)
            .arg(m_catalogHeader.headerByte)
            .arg(held - m_catalogHeader.headerByte)
            .arg(listed);
    }
    case CatalogUnreadable:
        // m_guessSectorsTried is reset to zero at each mount. A nonzero value switches the text
        // from one unreadable first node to the number of sectors tried.
        if (!m_guessSectorsTried)
            return tr("Scan incomplete: the catalog could not be read (its first node, at byte %1, would not "
                      "read); no folder or file could be listed.")
                .arg(m_catalogHeader.headerByte);
        return tr("Scan incomplete: the catalog could not be read (none of its %1 sector(s), from byte %2 on, "
                  "would read); no folder or file could be listed.")
            .arg(m_guessSectorsTried)
            .arg(m_catalogHeader.headerByte);
    case Reached:
        break;
    }

    const uint64_t sectors = m_sectorsNotScanned;
    const uint64_t pastEnd = m_catalogNodesNotRead;
    // Nodes that failed to read and nodes that were not found are counted together.
    const uint64_t unreadable = m_catalogNodesUnreadable + m_catalogNodesUnfound;
    const uint64_t catalogNodes = pastEnd + unreadable;
    const uint64_t extentsPastEnd = m_extentsNodesNotRead;
    const uint64_t extentsNodes = extentsPastEnd + m_extentsNodesUnreadable;
    const uint64_t unreadableSectors = m_sectorsUnreadable;
    // The checks run in a fixed order: sectors past the source's end, then unreadable sectors,
    // then tree nodes. Only the first that applies is reported. The first message counts both
    // kinds of sector together, so 3 not scanned plus 2 unreadable read as "5 sector(s)".
    if (sectors)
        return tr("Scan incomplete: the source ends before its volume, and %1 sector(s) could not be scanned; "
                  "any folders and files whose records lay there are not listed.")
            .arg(sectors + unreadableSectors);
    if (unreadableSectors)
        return tr("Scan incomplete: %1 sector(s) could not be read; any folders and files whose records lay there "
                  "are not listed.")
            .arg(unreadableSectors);
    // Builds text such as "4 catalog node(s) and 1 extents-overflow node(s)", or either half
    // alone. When both counts are zero, the scan counts as complete.
    QString nodes;
    if (catalogNodes)
        nodes = tr("%1 catalog node(s)").arg(catalogNodes);
    if (extentsNodes) {
        if (!nodes.isEmpty())
            nodes += tr(" and ");
        nodes += tr("%1 extents-overflow node(s)").arg(extentsNodes);
    }
    if (nodes.isEmpty())
        return QString();
    // The wording blames the source's end only when some of the nodes lay past it. Nodes that
    // merely failed to read get the plainer message.
    if (!pastEnd && !extentsPastEnd)
        return tr("Scan incomplete: %1 could not be read; the folders and files they held are not listed.").arg(nodes);
    return tr("Scan incomplete: the source ends before its volume, and %1 could not be read; the folders and "
              "files they held are not listed.")
        .arg(nodes);
}

// The entry carries the note alone, with no title and no stamp.
void QMacFileSysThread::LogSourceChanged(const QString &note)
{
    emit CreateMacFileSysLog(QString(), note, QString());
}
