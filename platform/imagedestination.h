// The file a disk image is written to. It must be a new or an existing
// regular file, and it must not lie on the device being imaged: writing there
// would overwrite the very sectors being rescued.
#pragma once

#include <QByteArray>
#include <sys/types.h>

enum class DestinationProblem {
    None,
    NotRegularFile,   // a device node, a pipe, a socket
    SymbolicLink,
    Folder,
    SourceItself,     // the file being imaged, or the one an attached image reads (or a hard link to it)
    OnSourceDevice,   // on a file system of the device being imaged
    CannotOpen,       // the system refused; see the error number
};

// Opens path for writing (created when missing, emptied only once every check
// has passed) and returns its descriptor, or -1 with the problem and, for
// CannotOpen, errno in *error. sourcePath is the device node or file being
// imaged; a path that cannot be examined is not refused on its account.
int OpenImageDestination(const QByteArray &path, const QByteArray &sourcePath,
                         DestinationProblem *problem, int *error);

// The same checks without creating or opening anything, for a page that asks
// before it starts the copy (which checks again when it opens the file).
DestinationProblem CheckImageDestination(const QByteArray &path, const QByteArray &sourcePath, int *error);

// True when a file system on block device fileSystemDevice is stored on
// device: the same device, one of its partitions, or a device built on them
// (device mapper, RAID), as the sysfs tree under CurrentPlatformPaths()
// tells. A file system with an anonymous device number (btrfs) is looked up
// in the mount table by its device number.
bool FileSystemUsesDevice(dev_t fileSystemDevice, dev_t device);

// True when folder lies on a file system stored on the block device
// sourcePath (a device node); false for a source that is a file, or when
// either cannot be examined. Files saved there could overwrite the very
// sectors still to be recovered.
bool FolderOnSourceDevice(const QByteArray &folder, const QByteArray &sourcePath);
