// Volumes in the partition map of a device or a disk image: Apple partition
// map entries of type Apple_HFS (plain HFS, HFS wrapper with an embedded HFS+
// volume, HFS+, HFSX) and, when there is none, the entries of a GUID
// partition table that starts with an EFI system partition.
//
// An entry that starts at or past the end of its source holds no volume: it
// is left out, and noted so that the pages can say why. (One whose first
// sector the source holds a part of is kept: its volume is cut short before
// its header.) So is an HFS wrapper
// whose embedded volume starts there, and an entry whose volume comes out at
// 0 sectors. One that ends past the end is kept (its volume is read up to
// the end). Entries that give a volume already listed from the same map (the
// same start) list it once. A device and an image of it give the same
// volumes: an image's sectors end where its trailer begins.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>

struct DRIVEINFO;
class SourceReader;

// A map entry left out because it holds no volume of its source.
struct LEFTOUTMAPENTRY {
    enum Reason : uint8_t {
        StartsPastEnd,   // the entry starts at or past the source's end
        VolumePastEnd,   // its HFS wrapper's embedded volume does
        NoSectors,       // its volume comes out at 0 sectors
    };
    uint32_t sourceId = 0;        // the device or image record whose map holds it
    uint32_t entry = 0;           // its number in the map (an Apple map's own entry is 1);
                                  // 0 for the bare volume that fills a source with no map
    uint64_t firstSector = 0;     // the entry's own sectors
    uint64_t sectorCount = 0;
    uint64_t sourceSectors = 0;   // what the source holds
    bool image = false;           // the source is a disk image
    Reason reason = StartsPastEnd;
    uint64_t volumeSector = 0;    // VolumePastEnd: where the embedded volume starts
};

// Appends the volume records found on a block-storage device record (kind 1),
// each Apple map volume behind its stub record, and sets the device's
// removable HFS device byte. Sets CurrentSectorSize from the record.
void ScanPartitionMap(DRIVEINFO *device);

// The same for a disk-image record; returns 1 + the number of volume records
// added.
uint32_t ReadImagePartitions(DRIVEINFO *image);

// The two scans, and the look at a bare volume below, through a reader open
// on the record's path, so that every look at one source opens it once. The
// forms without a reader open their own.
void ScanPartitionMap(DRIVEINFO *device, const SourceReader &reader);
uint32_t ReadImagePartitions(DRIVEINFO *image, const SourceReader &reader);

// The entries the last read of the source's map left out, in map order
// (entries alike in start and length once).
QList<LEFTOUTMAPENTRY> LeftOutMapEntries(uint32_t sourceId);
// Why an entry was left out, as the volume page and the log say it.
QString LeftOutMapEntryText(const LEFTOUTMAPENTRY &entry);

// True (and noted for LeftOutMapEntries) when a bare volume record made for
// source (BareVolumeRecord) is no volume: an HFS wrapper whose embedded
// volume starts at or past the source's end, or a volume of 0 sectors.
bool LeaveOutBareVolume(const DRIVEINFO &source, const DRIVEINFO &volume);
bool LeaveOutBareVolume(const DRIVEINFO &source, const DRIVEINFO &volume, const SourceReader &reader);

// A new record for a volume that fills the source (or, for an HFS wrapper,
// the HFS+ volume embedded in it), named by a plain HFS header or else as the
// source is (the last part of its display name), parent id the source's, no
// id taken and not appended; null when byte 1024 holds no volume signature.
// A source that ends inside the header after its signature gives the record
// of that signature's volume, cut short before its header.
DRIVEINFO *BareVolumeRecord(const DRIVEINFO &device);
DRIVEINFO *BareVolumeRecord(const DRIVEINFO &device, const SourceReader &reader);
