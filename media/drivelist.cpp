#include "media/drivelist.h"

#include "media/diskimage.h"
#include "media/driveinfo.h"
#include "media/mediaglobals.h"
#include "media/partitionmap.h"
#include "media/sectorreader.h"
#include "platform/blockdevices.h"
#include "platform/mounttable.h"
#include "platform/utf8text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

static QString accessProblem;

namespace {

// What the look inside an attached image found, kept for the volume refresh
// that follows the enumeration, so that a refresh reads the image once.
struct KeptLook {
    const DRIVEINFO *device = nullptr;
    uint32_t deviceId = 0;
    uint32_t firstId = 0;    // NextDriveId when the look began
    uint32_t idsTaken = 0;
    QList<DRIVEINFO *> records;
};
QList<KeptLook> keptLooks;

void forgetKeptLooks()
{
    for (const KeptLook &look : std::as_const(keptLooks))
        for (DRIVEINFO *record : look.records)
            FreeDriveRecord(record);
    keptLooks.clear();
}

// Looks for the volumes of device (a record at the end of the list) through
// the reader the enumeration holds open on it, so that a refresh opens each
// device once; true when a mode could use what it holds: a volume, or a map
// naming one that the pages then say why they cannot read. The records the
// look makes leave the list again: the volume refresh lists them after every
// device, in device order, with the ids a scan of it then takes. With
// spendIds the look's ids are spent here as well, as the look that decides
// whether an attached image is a source always spent them; otherwise the
// devices after it take theirs as if it had not been looked into.
bool lookInside(DRIVEINFO *device, const SourceReader &reader, bool spendIds)
{
    const uint32_t sectorSize = CurrentSectorSize;
    KeptLook look;
    look.device = device;
    look.deviceId = device->id;
    look.firstId = NextDriveId;
    const bool holds = !SourceVolumes(device, reader).isEmpty() || !LeftOutMapEntries(device->id).isEmpty();
    look.idsTaken = NextDriveId - look.firstId;
    if (!spendIds)
        NextDriveId = look.firstId;
    for (DRIVEINFO *made = device->next; made; made = made->next)
        look.records.append(made);
    device->next = nullptr;
    DriveListTail = device;
    keptLooks.append(look);
    CurrentSectorSize = sectorSize;
    return holds;
}

} // namespace

bool ListKeptVolumes(DRIVEINFO *device)
{
    for (qsizetype i = 0; i < keptLooks.size(); ++i) {
        const KeptLook look = keptLooks.at(i);
        if (look.device != device || look.deviceId != device->id)
            continue;
        keptLooks.removeAt(i);
        // Ids rise along the list: the records take those a scan made here
        // would take.
        const uint32_t shift = NextDriveId - look.firstId;
        for (DRIVEINFO *record : look.records) {
            if (record->id)
                record->id += shift;
            AppendDriveRecord(record);
        }
        NextDriveId += look.idsTaken;
        CurrentSectorSize = device->bytesPerSector;   // as after a scan of it
        return true;
    }
    return false;
}

void ForgetKeptVolumes()
{
    forgetKeptLooks();
}

QString DeviceAccessProblem()
{
    return accessProblem;
}

QString DeviceAccessText(const QList<DeviceOpenFailure> &failures)
{
    if (failures.isEmpty())
        return QString();
    QString text;
    bool refused = false;
    if (failures.size() == 1) {
        text = QStringLiteral("The device %1 cannot be read: %2.")
                   .arg(QString::fromUtf8(failures[0].devicePath), qt_error_string(failures[0].error));
    } else {
        text = QStringLiteral("These devices cannot be read:");
        for (const DeviceOpenFailure &f : failures)
            text += QStringLiteral("\n%1: %2").arg(QString::fromUtf8(f.devicePath), qt_error_string(f.error));
    }
    for (const DeviceOpenFailure &f : failures)
        refused = refused || f.error == EACCES;
    if (refused)
        text += QStringLiteral("\n\nReading devices needs root, or membership of the disk group (for example "
                               "\"sudo usermod -aG disk $USER\", then log in again).");
    return text;
}

QString FormatSizeText(uint64_t bytes)
{
    double value;
    const char *unit;
    if (bytes >= (uint64_t(1) << 30)) {
        value = double(bytes) / double(uint64_t(1) << 30);
        unit = " GB";
    } else if (bytes >= (uint64_t(1) << 20)) {
        value = double(bytes) / double(uint64_t(1) << 20);
        unit = " MB";
    } else {
        value = double(bytes) / 1024.0;
        unit = " KB";
    }
    QString text = QString::number(value, 'g', 8);
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    if (point >= 0)
        text.truncate(point + 3);
    return text + QLatin1String(unit);
}

void FormatSizeText(uint64_t count, char *out, uint32_t unit)
{
    const uint64_t bytes = count * uint64_t(unit);
    const QByteArray text = FormatSizeText(bytes).toLatin1();
    std::memset(out, 0, 32);
    std::memcpy(out, text.constData(), size_t(qMin<qsizetype>(text.size(), 31)));
}

void EnumerateDrives()
{
    FreeDriveList();
    forgetKeptLooks();
    accessProblem.clear();

    QList<DeviceOpenFailure> failures;
    QList<DeviceOpenFailure> unreadableImages;
    VisitWholeMedia([&](const PlatformMedium &medium, int descriptor) {
        if (medium.mediaKind == MediaKindDVD)
            return;
        DRIVEINFO *record = NewDriveRecord();
        if (!SetPathField(record->devicePath, medium.devicePath)) {
            FreeDriveRecord(record);   // a path that does not fit would name another device
            return;
        }
        record->sizeBytes = medium.sizeBytes;
        record->kind = medium.mediaKind == MediaKindCD ? DriveKindCD
                       : medium.mediaKind == MediaKindBlockStorage ? DriveKindBlockStorage
                                                                   : DriveKindVolume;
        record->removable = medium.removable ? 1 : 0;
        record->bytesPerSector = medium.bytesPerSector;
        // An image's file name may be long and is not ASCII: cut whole characters.
        CopyTextField(record->registryName, CutUtf8(medium.registryName, int(sizeof record->registryName) - 1));
        CopyTextField(record->displayName, TextField(record->registryName));
        FormatSizeText(medium.sizeBytes / 512, record->sizeText, 512);
        record->parentId = 0;
        record->id = NextDriveId++;
        AppendDriveRecord(record);
        if (!medium.backingFile.isEmpty()) {
            // An attached image is a source only when a mode can use what it
            // holds; the others are left as any virtual device is. One that
            // cannot be read may hold a player's copy.
            if (medium.openError || !lookInside(record, SourceReader(record->devicePath, descriptor), true)) {
                record->kind = DriveKindVolume;
                record->removable = 0;
            }
            if (medium.openError)
                unreadableImages.append({medium.devicePath, medium.openError});
            return;
        }
        // The volume refresh scans every block-storage device: while it is
        // open here. One that cannot be opened is left to that scan.
        if (record->kind == DriveKindBlockStorage && !medium.openError)
            lookInside(record, SourceReader(record->devicePath, descriptor), false);
        // Only the removable block-storage devices are sources of the modes
        // and of image creation; an internal disk that cannot be opened
        // concerns nobody here.
        if (medium.openError && medium.removable && medium.mediaKind == MediaKindBlockStorage)
            failures.append({medium.devicePath, medium.openError});
    });
    // A loop device the system has mounted is its own (a package system's
    // squashfs), not an image attached for the modes.
    if (!unreadableImages.isEmpty()) {
        const QList<PlatformMountedVolume> mounted = ListMountedVolumes();
        for (const DeviceOpenFailure &image : std::as_const(unreadableImages)) {
            const bool isMounted = std::any_of(mounted.begin(), mounted.end(), [&](const PlatformMountedVolume &v) {
                return v.wholeDiskPath == image.devicePath;
            });
            if (!isMounted)
                failures.append(image);
        }
    }

    accessProblem = DeviceAccessText(failures);
    if (!accessProblem.isEmpty()) {
        static bool told = false;
        if (!told) {
            told = true;
            std::fprintf(stderr, "%s\n", accessProblem.toLocal8Bit().constData());
        }
    }
}
