#include "hfs/foldertreeplan.h"

#include "media/resultitems.h"

#include <QHash>
#include <QSet>
#include <limits>

std::vector<FOLDERTREESTEP> PlanFolderTree(const std::vector<FOLDERNODE> &folders)
{
    std::vector<FOLDERTREESTEP> plan;
    const uint32_t count = uint32_t(folders.size());
    QHash<uint32_t, uint32_t> indexOf;
    QHash<uint32_t, std::vector<uint32_t>> children;   // in collection order
    indexOf.reserve(int(count));
    for (uint32_t i = 0; i < count; ++i) {
        indexOf.insert(folders[i].folderId, i);
        children[folders[i].parentId].push_back(i);
    }

    // Placed folder IDs; the root is placed from the start.
    QSet<uint32_t> placed{RootFolderId};
    auto folderStep = [&](uint32_t i, uint32_t parent) {
        FOLDERTREESTEP step;
        step.kind = FOLDERTREESTEP::Folder;
        step.index = i;
        step.id = folders[i].folderId;
        step.parentId = parent;
        plan.push_back(step);
        placed.insert(step.id);
    };

    // Breadth first: the list of placed folders grows while it is walked.
    std::vector<uint32_t> queue{RootFolderId};
    for (size_t h = 0; h < queue.size(); ++h) {
        const auto it = children.constFind(queue[h]);
        if (it == children.constEnd())
            continue;
        for (uint32_t i : *it) {
            if (placed.contains(folders[i].folderId))
                continue;
            folderStep(i, queue[h]);
            queue.push_back(folders[i].folderId);
        }
    }
    plan.push_back(FOLDERTREESTEP{FOLDERTREESTEP::EndOfBreadthFirst, 0, 0, 0});

    // A sweep visits the unplaced folders in collection order and places one
    // whose parent is placed or missing; sweeps repeat until one places
    // nothing. Instead of sweeping again and again, work out the sweep that
    // places each folder: a folder whose parent is placed or missing goes in
    // the first; any other in its parent's sweep when it comes after the
    // parent, else in the next; one whose chain loops is never placed.
    constexpr uint32_t Never = std::numeric_limits<uint32_t>::max();
    constexpr uint32_t Unknown = 0;
    std::vector<uint32_t> sweep(count, Unknown);
    std::vector<uint8_t> onPath(count, 0);
    std::vector<uint32_t> path;
    uint32_t lastSweep = 0;
    for (uint32_t start = 0; start < count; ++start) {
        path.clear();
        uint32_t at = start;
        bool cycle = false;
        while (sweep[at] == Unknown) {
            if (onPath[at]) {
                cycle = true;
                break;
            }
            const FOLDERNODE &f = folders[at];
            if (f.folderId == RootFolderId || placed.contains(f.folderId)) {
                sweep[at] = Never;
                break;
            }
            if (placed.contains(f.parentId) || !indexOf.contains(f.parentId)) {
                sweep[at] = 1;
                break;
            }
            onPath[at] = 1;
            path.push_back(at);
            at = indexOf.value(f.parentId);
        }
        for (size_t j = path.size(); j-- > 0;) {
            const uint32_t folder = path[j];
            const uint32_t parent = j + 1 < path.size() ? path[j + 1] : at;
            onPath[folder] = 0;
            if (cycle || sweep[parent] == Never)
                sweep[folder] = Never;
            else
                sweep[folder] = parent < folder ? sweep[parent] : sweep[parent] + 1;
        }
    }
    for (uint32_t i = 0; i < count; ++i)
        if (sweep[i] != Never)
            lastSweep = qMax(lastSweep, sweep[i]);

    std::vector<std::vector<uint32_t>> bySweep(size_t(lastSweep) + 1);
    for (uint32_t i = 0; i < count; ++i)
        if (sweep[i] != Never)
            bySweep[sweep[i]].push_back(i);

    // Replay the sweeps, the last of them placing nothing.
    bool lostFoldersMade = false;
    for (uint32_t s = 1; s <= lastSweep + 1; ++s) {
        plan.push_back(FOLDERTREESTEP{FOLDERTREESTEP::Sweep, 0, 0, 0});
        if (s > lastSweep)
            break;
        for (uint32_t i : bySweep[s]) {
            const FOLDERNODE &f = folders[i];
            if (placed.contains(f.folderId))
                continue;
            if (placed.contains(f.parentId)) {
                folderStep(i, f.parentId);
            } else if (!indexOf.contains(f.parentId)) {
                if (!lostFoldersMade) {
                    plan.push_back(FOLDERTREESTEP{FOLDERTREESTEP::LostFolders, 0, LostFoldersId, RootFolderId});
                    placed.insert(LostFoldersId);
                    lostFoldersMade = true;
                }
                plan.push_back(FOLDERTREESTEP{FOLDERTREESTEP::MissingParent, 0, f.parentId, LostFoldersId});
                placed.insert(f.parentId);
                folderStep(i, f.parentId);
            }
        }
    }
    return plan;
}
