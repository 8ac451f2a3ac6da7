/*
 * Defines the program-wide saving state and keeps the active file-type filter as a calloc-made
 * linked list that is read and changed only under ActiveFilterLock. SetActiveFilter rebuilds the
 * list in pattern order, FreeActiveFilter empties it, and CopyActiveFilter takes a snapshot of it
 * for a saving run, so later changes to the list do not reach that run. The iTunesDB paths are
 * built on the program's private temporary folder.
 */
#include "browser/saving/savingglobals.h"

#include "platform/savedfiles.h"

#include <QMutexLocker>

#include <cstdlib>
#include <cstring>

QString SaveFolderPath;
std::atomic<uint32_t> SavedFileCount{0};
std::atomic<uint8_t> RecoverRequested{0};
std::atomic<uint8_t> ITunesDBSaveMode{0};

FILTERNODE *FilterListHead = nullptr;
uint8_t FilterExcludeMode = 0;
QMutex ActiveFilterLock;

const char ITunesDBName[] = "iTunesDB";

namespace {

// ActiveFilterLock held.
void freeFilterNodes()
{
    // The head is cleared first, so the list is already empty while its nodes are being freed.
    FILTERNODE *node = FilterListHead;
    FilterListHead = nullptr;
    while (node) {
        FILTERNODE *next = node->next;
        std::free(node->pattern);
        std::free(node);
        node = next;
    }
}

} // namespace

void FreeActiveFilter()
{
    QMutexLocker lock(&ActiveFilterLock);
    freeFilterNodes();
}

void SetActiveFilter(const QStringList &patterns, uint8_t excludeMode)
{
    QMutexLocker lock(&ActiveFilterLock);
    freeFilterNodes();
    FILTERNODE *tail = nullptr;
    for (const QString &pattern : patterns) {
        const QByteArray text = pattern.toLatin1();
        // calloc zeroes next, so the newest node always ends the list. If an allocation fails, the
        // loop stops and only the patterns built so far stay.
        auto *node = static_cast<FILTERNODE *>(std::calloc(1, sizeof(FILTERNODE)));
        if (!node)
            break;
        node->pattern = static_cast<char *>(std::calloc(size_t(text.size()) + 1, 1));
        if (!node->pattern) {
            std::free(node);
            break;
        }
        std::memcpy(node->pattern, text.constData(), size_t(text.size()));
        (tail ? tail->next : FilterListHead) = node;
        tail = node;
    }
    FilterExcludeMode = excludeMode;
}

ActiveFilterCopy CopyActiveFilter()
{
    QMutexLocker lock(&ActiveFilterLock);
    ActiveFilterCopy copy;
    // An empty pattern list leaves the head null, so the copy is inactive whatever the mode.
    copy.active = FilterListHead != nullptr;
    copy.excludeMode = FilterExcludeMode;
    for (const FILTERNODE *node = FilterListHead; node; node = node->next)
        copy.patterns.append(QByteArray(node->pattern ? node->pattern : ""));
    return copy;
}

QString ITunesDBFolderPath()
{
    return PrivateTemporaryFolder();
}

QString ITunesDBCopyPath()
{
    const QString folder = ITunesDBFolderPath();
    // When no folder could be made, the result is empty rather than a bare "/iTunesDB".
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QLatin1String(ITunesDBName);
}
