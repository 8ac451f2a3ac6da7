// The order in which the folder tree is built from the collected folders:
// breadth first from the volume root, then lost-folder sweeps that hang
// folders whose parent chain does not reach the root under "Lost Folder(s)",
// grouped by their missing parent in "Folder %ld" items. The plan is worked
// out from the folder list alone, in time linear in its length, and the
// engine then carries it out with its folder requests.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

// One folder collected by the folder pass.
struct FOLDERNODE {
    uint32_t folderId = 0;
    uint32_t parentId = 0;
    uint32_t createDate = 0;
    QString name;
};

struct FOLDERTREESTEP {
    enum Kind {
        Folder,           // request folders[index] under the row of placed folder parentId
        EndOfBreadthFirst,
        Sweep,            // a lost-folder sweep begins
        LostFolders,      // make "Lost Folder(s)" under the root
        MissingParent,    // make "Folder %ld" for id under "Lost Folder(s)"
    };
    Kind kind = Folder;
    uint32_t index = 0;
    uint32_t id = 0;          // Folder: the folder's ID; MissingParent: the missing ID
    uint32_t parentId = 0;    // Folder: the placed folder it goes under

    bool operator==(const FOLDERTREESTEP &o) const
    {
        return kind == o.kind && index == o.index && id == o.id && parentId == o.parentId;
    }
};

// folders holds distinct folder IDs, in collection order.
std::vector<FOLDERTREESTEP> PlanFolderTree(const std::vector<FOLDERNODE> &folders);
