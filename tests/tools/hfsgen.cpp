// HFS+ / HFSX volume writer. The on-disk layout follows Apple's published
// description of the HFS Plus format: volume header at byte 1024 and its copy
// 1024 bytes before the end, an allocation bitmap file, the extents-overflow
// and catalog B-trees with a header node (header, user data and map records),
// optional map nodes, leaf nodes linked in key order and index levels above
// them, all big-endian.
#include "hfsgen.h"

#include <QChar>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace hfsgen {

namespace {

// IDs the catalog reserves: the root folder is 2 and its record names 1 as its parent. The extents
// and catalog files are 3 and 4, and 4 is the file ID of the catalog's own overflow records. IDs
// handed out to entries start at 16, and buildModel rejects an explicit ID below that.
constexpr uint32_t kRootParentId = 1;
constexpr uint32_t kRootFolderId = 2;
constexpr uint32_t kExtentsFileId = 3;
constexpr uint32_t kCatalogFileId = 4;
constexpr uint32_t kFirstUserId = 16;

// The record type is the first 16-bit field of a record's data, after the key. writeRecord picks
// the thread type from item.folder, so a thread matches the kind of record it stands beside.
constexpr uint16_t kFolderRecord = 1;
constexpr uint16_t kFileRecord = 2;
constexpr uint16_t kFolderThreadRecord = 3;
constexpr uint16_t kFileThreadRecord = 4;

// Sizes of the record data that follows the key. catalogRecordSize adds these to the key size. A
// file record ends with two 80-byte fork descriptions at 88 and 168, and 168 + 80 = 248.
constexpr int kFolderRecordSize = 88;
constexpr int kFileRecordSize = 248;
// Layout of the 12 bytes: key length (2), fork type (1), a pad byte (1), file ID (4) and start
// block (4). The maximum key length of 10 below leaves out the 2-byte length field.
constexpr int kExtentKeySize = 12;           // keyLength field included
constexpr int kExtentRecordSize = 64;        // eight extent descriptors
// 6 + 2 × 255: parent ID, name length and a 255-unit name. This is the largest value writeKey can
// store in a catalog key's length field.
constexpr uint16_t kCatalogMaxKeyLength = 516;
constexpr uint16_t kExtentsMaxKeyLength = 10;

// Node kinds go into byte 8 of the node descriptor through finishNode. There -1 is cast to uint8_t
// and stored as 0xFF.
constexpr int8_t kLeafNode = -1;
constexpr int8_t kIndexNode = 0;
constexpr int8_t kHeaderNode = 1;
constexpr int8_t kMapNode = 2;

// XORed into an entry's patternSeed for its resource fork, both in writeFork and in ForkBytes. Two
// forks built from one seed therefore get different bytes, and the two paths agree on them.
constexpr uint32_t kResourceSeedMix = 0x5EED0000u;

// Big-endian writers for the on-disk fields. For example, put16 with 0x1234 stores 0x12 and then
// 0x34.
void put8(uint8_t *p, uint8_t v) { p[0] = v; }
void put16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
void put32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
void put64(uint8_t *p, uint64_t v) { put32(p, uint32_t(v >> 32)); put32(p + 4, uint32_t(v)); }

// v & (v - 1) clears the lowest set bit, so it is zero only for a single-bit value. For example,
// 4096 & 4095 = 0. The leading test rules out 0.
bool isPowerOfTwo(uint64_t v) { return v && !(v & (v - 1)); }

// ---------------------------------------------------------------------------
// Names

uint16_t foldUnit(uint16_t c)
{
    // A return of 0 means "drop this unit" (sortKeyOf skips it), so a null cannot fold to 0.
    // Instead it takes the largest unit value.
    if (c == 0)
        return 0xFFFF;                       // nulls sort last
    if ((c >= 0x200C && c <= 0x200F) || (c >= 0x202A && c <= 0x202E)
        || (c >= 0x206A && c <= 0x206F) || c == 0xFEFF)
        return 0;                            // ignorable
    // ASCII folds only A–Z. For example, 'Q' (0x51) becomes 'q' (0x71); digits and punctuation
    // pass through.
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? uint16_t(c + 0x20) : c;
    if (c < 0x100) {
        // Only the capitals without a canonical decomposition fold: a
        // decomposed name never holds the others.
        if (c == 0xC6 || c == 0xD0 || c == 0xD8 || c == 0xDE)
            return uint16_t(c + 0x20);
        return c;
    }
    // Surrogate halves are compared as raw units. A character outside the BMP therefore never
    // folds.
    if (c >= 0xD800 && c <= 0xDFFF)
        return c;
    // Capitals the format's table leaves alone although Unicode has a lower
    // case for them (mostly letters encoded after its table was fixed, and
    // the circled letters). The list was measured against fsck.hfsplus,
    // letter by letter; compatibility forms (fullwidth, Roman numerals, DŽ)
    // do fold.
    static const uint16_t keep[][2] = {
        {0x01A6, 0x01A6}, {0x01F6, 0x01F8}, {0x0218, 0x037F}, {0x03CF, 0x03E0}, {0x03F4, 0x0400},
        {0x040D, 0x040D}, {0x048A, 0x048E}, {0x04C0, 0x04C0}, {0x04C5, 0x04C5}, {0x04C9, 0x04C9},
        {0x04CD, 0x04CD}, {0x04D4, 0x04D4}, {0x04D8, 0x04D8}, {0x04E0, 0x04E0}, {0x04E8, 0x04E8},
        {0x04EC, 0x04EC}, {0x04F6, 0x04F6}, {0x04FA, 0x052E}, {0x10A0, 0x1CBF}, {0x1E9E, 0x1E9E},
        {0x1EFA, 0x1EFE}, {0x2132, 0x2132}, {0x2183, 0xA7F5},
    };
    // Linear scan of the ranges. A unit inside any of them is returned unchanged.
    for (const auto &range : keep)
        if (c >= range[0] && c <= range[1])
            return c;
    // Above Latin-1 the same rule holds as in the branch before: a precomposed letter with a
    // canonical decomposition keeps its case.
    const QChar ch(c);
    if (ch.decompositionTag() == QChar::Canonical)
        return c;
    // Characters whose lower case lies outside the BMP keep their own unit, because a single
    // 16-bit unit cannot hold the result.
    const char32_t lower = QChar::toLower(char32_t(c));
    return lower <= 0xFFFF ? uint16_t(lower) : c;
}

// Builds the unit sequence that catalog keys are ordered by. HFSX keeps the raw units, so it is
// case-sensitive. HFS+ folds each unit and leaves out ignorable ones: "Ab" gives {0x61, 0x62} for
// HFS+ and {0x41, 0x62} for HFSX.
std::vector<uint16_t> sortKeyOf(const QString &name, bool hfsx)
{
    std::vector<uint16_t> out;
    out.reserve(size_t(name.size()));
    for (QChar ch : name) {
        const uint16_t u = ch.unicode();
        if (hfsx) {
            out.push_back(u);
        } else {
            const uint16_t f = foldUnit(u);
            if (f)
                out.push_back(f);
        }
    }
    return out;
}

// Lexicographic order on units, where a proper prefix sorts first. For example, {a} against {a, b}
// gives -1, and equal sequences give 0.
int compareUnits(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

// ---------------------------------------------------------------------------
// The catalog model: every folder and file with a record, resolved from the
// entries.

struct Item {
    // A plain record, a linked file's data ("iNode<n>"), one of its links,
    // or the hidden folder that holds the data.
    enum Role { Plain, LinkData, Link, LinkFolder };
    // Plain items come straight from an entry. A hard-linked entry yields one LinkData item plus
    // one Link item per name, and buildModel creates the LinkFolder when it first needs the hidden
    // folder's path.
    Role role = Plain;
    bool folder = false;
    // 0 means the item has no ID yet. resolve then takes one through takeCnid.
    uint32_t cnid = 0;
    // 0 means the item is not yet resolved. resolve treats a nonzero value as done, and the root
    // is set in advance.
    uint32_t parentId = 0;
    // The last path component. For the root it is the volume name, and a LinkData item is renamed
    // "iNode<n>" once its ID is known.
    QString name;
    QString path;
    // The entry that produced the item. Every Link item of a linked file shares the entry of its
    // data item.
    int entry = -1;                          // -1: a folder made for a path
    // Count of direct children, whether folders, files or links. folderCount counts only the
    // folders among them and is written to folder records only for HFSX.
    uint32_t valence = 0;
    uint32_t folderCount = 0;
    // Filled in at the end of buildModel, after LinkData items are renamed, so the iNode names are
    // keyed too.
    std::vector<uint16_t> sortKey;
};

struct Model {
    // Item 0 is the root. buildModel creates items for folders that a path implies after those
    // listed in the entries.
    std::vector<Item> items;                 // items[0] is the root folder
    // For a hard-linked entry this points at its LinkData item, not at any of its links.
    // WriteVolume and Manifest read fork extents and IDs through it.
    std::vector<int> itemOfEntry;            // -1 for deleted entries
    // Counts files and links alike (the LinkData item and each Link count once each). The volume
    // header reports this count.
    uint32_t fileCount = 0;
    uint32_t folderCount = 0;                // without the root
    // The first ID takeCnid may try. After the model is built, it is at least one past the largest
    // ID in use, and the header's next catalog ID is set from it.
    uint32_t nextCnid = kFirstUserId;
};

// Four null units lead the name. In a folded HFS+ key each null becomes 0xFFFF, so the folder
// sorts after ordinary names in the root. In an HFSX key the raw 0 sorts it before them.
const QString kLinkFolderName = QString(4, QChar(0)) + QStringLiteral("HFS+ Private Data");
constexpr uint32_t kHardLinkType = 0x686C6E6B;     // 'hlnk'
constexpr uint32_t kHardLinkCreator = 0x6866732B;  // 'hfs+'

// Examples: "/a/b" gives "/a", and "/a" has its slash at 0, so it gives "/". A path with no slash
// (-1) also gives "/".
QString parentPathOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Drops empty components and forces a leading slash. For example, "a//b/" gives "/a/b", and "" or
// "///" gives "/".
QString normalPath(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

// Turns the plan's entries into items with IDs, parents, child counts and sort keys. It makes
// every folder a path implies and the hidden folder for hard links. It stops at the first error,
// and error may be null.
bool buildModel(const VolumePlan &plan, Model &model, QString *error)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    // The volume name is the root folder's name and goes into its thread record, so it obeys the
    // same 255-unit limit as any name.
    if (plan.volumeName.isEmpty() || plan.volumeName.size() > 255)
        return fail(QStringLiteral("the volume name must have 1 to 255 units"));

    // Every entry starts unmapped. Deleted entries stay at -1, and so do entries whose processing
    // failed before they were mapped.
    model.items.clear();
    model.itemOfEntry.assign(size_t(plan.entries.size()), -1);
    Item root;
    root.folder = true;
    root.cnid = kRootFolderId;
    root.parentId = kRootParentId;
    root.name = plan.volumeName;
    root.path = QStringLiteral("/");
    model.items.push_back(root);

    // byPath maps each normalized path to its item and is how parents are found. byCnid holds only
    // the IDs that entries request explicitly.
    QHash<QString, int> byPath;
    byPath.insert(QStringLiteral("/"), 0);
    QHash<uint32_t, int> byCnid;
    for (int i = 0; i < plan.entries.size(); ++i) {
        const Entry &e = plan.entries.at(i);
        // A deleted entry gets no item. WriteVolume still places and writes its forks, but it
        // leaves their blocks unmarked in the bitmap.
        if (e.deleted)
            continue;
        const QString path = normalPath(e.path);
        // The path normalized to the root alone: an empty path or only slashes.
        if (path == QLatin1String("/"))
            return fail(QStringLiteral("entry %1 has no name").arg(i));
        if (byPath.contains(path))
            return fail(QStringLiteral("%1 is listed twice").arg(path));
        Item item;
        item.folder = e.kind == Entry::Folder;
        item.path = path;
        item.name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        item.entry = i;
        if (item.name.size() > 255)
            return fail(QStringLiteral("%1: a name holds at most 255 units").arg(path));
        // An explicit ID is taken as given and reserved in byCnid before any automatic ID is
        // handed out. takeCnid then steps around it.
        if (e.cnid) {
            if (e.cnid < kFirstUserId)
                return fail(QStringLiteral("%1: catalog IDs below 16 are reserved").arg(path));
            if (byCnid.contains(e.cnid))
                return fail(QStringLiteral("catalog ID %1 is used twice").arg(e.cnid));
            item.cnid = e.cnid;
            byCnid.insert(e.cnid, int(model.items.size()));
        }
        // A fork comes either from given bytes or from a pattern size. ForkSize prefers the given
        // bytes, so having both is rejected here rather than silently resolved.
        if (!e.data.isEmpty() && e.dataPatternSize)
            return fail(QStringLiteral("%1: data and a data pattern").arg(path));
        if (!e.resource.isEmpty() && e.resourcePatternSize)
            return fail(QStringLiteral("%1: resource data and a resource pattern").arg(path));
        if (item.folder && (ForkSize(e, false) || ForkSize(e, true)))
            return fail(QStringLiteral("%1: a folder has no forks").arg(path));
        // The data item takes the entry's explicit ID, if any. Each link item has its ID cleared,
        // so every link gets an ID of its own from takeCnid.
        if (!e.links.isEmpty()) {
            if (item.folder || e.orphanParentId)
                return fail(QStringLiteral("%1: only a file in a folder has hard links").arg(path));
            // The data first, so that it takes the file's ID; its name
            // waits for that ID.
            Item data = item;
            data.role = Item::LinkData;
            // A temporary path under the hidden folder, so that resolve parents the data there.
            // The path is not put in byPath; the loop that renames LinkData items replaces it with
            // "iNode<n>".
            data.path = LinkDataFolderPath() + QStringLiteral("/#%1").arg(i);
            model.itemOfEntry[size_t(i)] = int(model.items.size());
            model.items.push_back(data);
            item.cnid = 0;
            // The entry's own path plus every extra name becomes a Link item, each registered by
            // path so that names collide like plain items.
            for (const QString &name : QStringList(e.path) + e.links) {
                Item link = item;
                link.role = Item::Link;
                link.path = normalPath(name);
                link.name = link.path.mid(link.path.lastIndexOf(QLatin1Char('/')) + 1);
                if (link.path == QLatin1String("/") || link.name.size() > 255)
                    return fail(QStringLiteral("%1: a link needs a name of 1 to 255 units").arg(link.path));
                if (byPath.contains(link.path))
                    return fail(QStringLiteral("%1 is listed twice").arg(link.path));
                byPath.insert(link.path, int(model.items.size()));
                model.items.push_back(link);
            }
            continue;
        }
        byPath.insert(path, int(model.items.size()));
        model.itemOfEntry[size_t(i)] = int(model.items.size());
        model.items.push_back(item);
    }

    // Hands out the lowest free ID from nextCnid upward, skipping explicit ones. For example, with
    // 16 and 17 requested, the first automatic ID is 18.
    auto takeCnid = [&model, &byCnid]() {
        while (byCnid.contains(model.nextCnid))
            ++model.nextCnid;
        return model.nextCnid++;
    };

    // Parents first, so IDs run from the top of the tree down in entry order.
    // Orphans name a missing parent and make no folders for their path.
    std::vector<char> resolving(model.items.size(), 0);
    // Gives an item its parent ID and then its own ID, resolving the parent first. It creates
    // missing parent folders on the way, with entry -1, and names the path of the first failure.
    std::function<bool(int)> resolve = [&](int index) -> bool {
        if (index == 0 || model.items[size_t(index)].parentId)
            return true;
        if (resolving[size_t(index)])
            return fail(QStringLiteral("%1: a folder cycle").arg(model.items[size_t(index)].path));
        resolving[size_t(index)] = 1;
        Item &self = model.items[size_t(index)];
        const Entry *e = self.entry >= 0 ? &plan.entries.at(self.entry) : nullptr;
        uint32_t parentId = 0;
        // Only a Plain item takes the orphan's parent ID as given. No folder is created for it, so
        // it is counted in no folder's valence.
        if (e && e->orphanParentId && self.role == Item::Plain) {
            parentId = e->orphanParentId;
        } else {
            const QString parentPath = parentPathOf(self.path);
            int parent = byPath.value(parentPath, -1);
            if (parent < 0) {
                Item folder;
                folder.folder = true;
                // The hidden folder is recognized by its path, whichever item asks for it first,
                // and is marked so that its record gets the hidden folder's modes and Finder
                // flags.
                if (parentPath == LinkDataFolderPath())
                    folder.role = Item::LinkFolder;
                folder.path = parentPath;
                folder.name = parentPath.mid(parentPath.lastIndexOf(QLatin1Char('/')) + 1);
                if (folder.name.size() > 255)
                    return fail(QStringLiteral("%1: a name holds at most 255 units").arg(parentPath));
                parent = int(model.items.size());
                byPath.insert(parentPath, parent);
                model.items.push_back(folder);
                // Kept the same length as items, so the flag index of a newly made folder exists
                // when resolve reaches it.
                resolving.push_back(0);
            }
            if (!model.items[size_t(parent)].folder)
                return fail(QStringLiteral("%1 lies below a file").arg(model.items[size_t(index)].path));
            // The parent takes its ID before the child does. For example, "/a/b" listed alone
            // creates "/a", which gets 16, and then "/a/b" gets 17.
            if (!resolve(parent))
                return false;
            parentId = model.items[size_t(parent)].cnid;
        }
        // push_back above may have reallocated items, so self may dangle. The reference is taken
        // again.
        Item &item = model.items[size_t(index)];   // the vector may have grown
        item.parentId = parentId;
        if (!item.cnid)
            item.cnid = takeCnid();
        return true;
    };
    // Only items that existed before this loop are started here. Folders made during resolution
    // are resolved by the recursion that created them.
    const size_t listed = model.items.size();
    for (size_t i = 1; i < listed; ++i)
        if (!resolve(int(i)))
            return false;
    // The data item's final name uses the entry's linkId when set, otherwise its own ID. For
    // example, ID 20 with no linkId gives "iNode20".
    for (Item &item : model.items) {
        if (item.role != Item::LinkData)
            continue;
        const uint32_t linkId = plan.entries.at(item.entry).linkId;
        item.name = QStringLiteral("iNode%1").arg(linkId ? linkId : item.cnid);
        item.path = LinkDataFolderPath() + QLatin1Char('/') + item.name;
    }

    // folderOf maps folder IDs to items. Counting starts at index 1, so the root is left out of
    // folderCount.
    QHash<uint32_t, int> folderOf;
    uint32_t maxCnid = kRootFolderId;
    for (size_t i = 0; i < model.items.size(); ++i) {
        const Item &item = model.items[i];
        if (item.folder)
            folderOf.insert(item.cnid, int(i));
        maxCnid = std::max(maxCnid, item.cnid);
        if (i) {
            if (item.folder)
                ++model.folderCount;
            else
                ++model.fileCount;
        }
    }
    // Explicit IDs may lie beyond the last automatic one, so the next free ID is at least one past
    // the largest in use.
    model.nextCnid = std::max(model.nextCnid, maxCnid + 1);
    for (size_t i = 1; i < model.items.size(); ++i) {
        const Item &item = model.items[i];
        // Only parents that are folders in the model gain valence. An orphan's parent ID is
        // skipped when no folder has it.
        const int parent = folderOf.value(item.parentId, -1);
        if (parent < 0)
            continue;
        ++model.items[size_t(parent)].valence;
        if (item.folder)
            ++model.items[size_t(parent)].folderCount;
    }
    for (Item &item : model.items)
        item.sortKey = sortKeyOf(item.name, plan.hfsx);
    return true;
}

// One catalog record: a folder or file record keyed by (parent, name), or a
// thread record keyed by (its own ID, empty name).
struct CatalogRecord {
    // For a folder or file record this is the item's parent. For a thread record it is the item's
    // own ID, which is what that record is keyed by.
    uint32_t parentId;
    uint32_t item;
    bool thread;
};

// Makes two records per item, the root included, and sorts them by (parent ID, sort key). A
// thread's empty key sorts it before the records of the item's children. Any two equal keys fail
// with an error.
bool sortCatalog(const Model &model, std::vector<CatalogRecord> &records, QString *error)
{
    records.clear();
    records.reserve(model.items.size() * 2);
    for (size_t i = 0; i < model.items.size(); ++i) {
        records.push_back({model.items[i].parentId, uint32_t(i), false});
        records.push_back({model.items[i].cnid, uint32_t(i), true});
    }
    // Thread keys have no name. This shared empty sequence gives keyOf a reference it can return.
    static const std::vector<uint16_t> empty;
    auto keyOf = [&model](const CatalogRecord &r) -> const std::vector<uint16_t> & {
        return r.thread ? empty : model.items[r.item].sortKey;
    };
    std::sort(records.begin(), records.end(), [&](const CatalogRecord &a, const CatalogRecord &b) {
        if (a.parentId != b.parentId)
            return a.parentId < b.parentId;
        return compareUnits(keyOf(a), keyOf(b)) < 0;
    });
    // After sorting, equal keys are neighbours, so checking adjacent pairs finds every clash. A
    // clash that involves a thread record is reported as an ID used twice.
    for (size_t i = 1; i < records.size(); ++i) {
        const CatalogRecord &a = records[i - 1];
        const CatalogRecord &b = records[i];
        if (a.parentId == b.parentId && compareUnits(keyOf(a), keyOf(b)) == 0) {
            if (error) {
                if (a.thread || b.thread)
                    *error = QStringLiteral("catalog ID %1 is used twice").arg(a.parentId);
                else
                    *error = QStringLiteral("%1 and %2 have the same key")
                                 .arg(model.items[a.item].path, model.items[b.item].path);
            }
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// B-tree shape: leaves packed in key order, then index levels above them.

struct TreeShape {
    uint32_t nodeSize = 0;
    // For example, {0, 5, 9} means two leaves, holding records 0–4 and 5–8. A tree with no records
    // has just {0} and no leaves.
    std::vector<uint32_t> leafFirst;          // first record of each leaf, plus the end
    // levels[k] lists, for each index node of height k + 2, its first child
    // (an index into the level below), plus the end.
    std::vector<std::vector<uint32_t>> levels;
    // Set by settleNodes. Nodes 1 to mapNodes are map nodes, so the leaves start right after them.
    uint32_t mapNodes = 0;
    uint32_t totalNodes = 0;
    // Header plus map nodes plus leaves plus index nodes. Node numbers are given out in that order
    // with no gaps, so nodes 0 to usedNodes() - 1 are exactly the nodes in use.
    uint32_t usedNodes() const
    {
        uint32_t n = 1 + mapNodes + uint32_t(leafFirst.size() - 1);
        for (const auto &level : levels)
            n += uint32_t(level.size() - 1);
        return n;
    }
    uint32_t leafCount() const { return uint32_t(leafFirst.size() - 1); }
    // 0 for a tree with no records, 1 when one leaf is also the root, and one more for each index
    // level.
    uint32_t depth() const { return leafCount() ? 1 + uint32_t(levels.size()) : 0; }
    uint32_t firstLeafNumber() const { return 1 + mapNodes; }
    // Node number of index node j of levels[k].
    uint32_t indexNumber(size_t k, uint32_t j) const
    {
        uint32_t n = firstLeafNumber() + leafCount();
        for (size_t l = 0; l < k; ++l)
            n += uint32_t(levels[l].size() - 1);
        return n + j;
    }
    // The top level has a single node, which is the last one numbered. With no index levels, the
    // lone leaf is the root, and an empty tree reports 0.
    uint32_t rootNumber() const
    {
        if (!leafCount())
            return 0;
        if (levels.empty())
            return firstLeafNumber();
        return indexNumber(levels.size() - 1, 0);
    }
};

// fLink (4), bLink (4), kind (1), height (1), record count (2) and a reserved field (2).
constexpr uint32_t kNodeDescriptorSize = 14;

// recordSize(i): bytes of leaf record i; indexRecordSize(i): bytes of the
// index record that points at a node whose first record is i.
template <typename RecordSize, typename IndexRecordSize>
bool shapeTree(uint32_t nodeSize, uint32_t records, RecordSize recordSize,
               IndexRecordSize indexRecordSize, TreeShape &shape, QString *error)
{
    shape = TreeShape();
    shape.nodeSize = nodeSize;
    // Each record also costs 2 bytes in the offset table. For example, a 512-byte node gives room
    // 496: records of 100 bytes need 102 each, four take 408, and a fifth would reach 510 and
    // opens a new leaf.
    const uint32_t room = nodeSize - kNodeDescriptorSize - 2;   // the free-space offset
    // Starting full makes the first record open the first leaf.
    uint32_t used = room;
    for (uint32_t i = 0; i < records; ++i) {
        const uint32_t need = recordSize(i) + 2;
        if (need > room) {
            if (error)
                *error = QStringLiteral("a record of %1 bytes does not fit a node of %2 bytes")
                             .arg(need - 2).arg(nodeSize);
            return false;
        }
        if (used + need > room) {
            shape.leafFirst.push_back(i);
            used = 0;
        }
        used += need;
    }
    shape.leafFirst.push_back(records);

    // firstRecord[j]: the first leaf record below node j of the current level.
    std::vector<uint32_t> firstRecord(shape.leafFirst.begin(), shape.leafFirst.end() - 1);
    while (firstRecord.size() > 1) {
        std::vector<uint32_t> level;
        std::vector<uint32_t> nextFirst;
        used = room;
        for (uint32_t j = 0; j < firstRecord.size(); ++j) {
            const uint32_t need = indexRecordSize(firstRecord[j]) + 2;
            if (need > room) {
                if (error)
                    *error = QStringLiteral("an index record does not fit a node of %1 bytes").arg(nodeSize);
                return false;
            }
            if (used + need > room) {
                level.push_back(j);
                nextFirst.push_back(firstRecord[j]);
                used = 0;
            }
            used += need;
        }
        // A last index node with one record takes one from its neighbour
        // when that leaves the neighbour two: index nodes hold two or more.
        if (level.size() >= 2 && firstRecord.size() - level.back() == 1
            && level.back() - level[level.size() - 2] >= 3
            && indexRecordSize(firstRecord[level.back()]) + indexRecordSize(firstRecord[level.back() - 1]) + 4
                   <= room) {
            --level.back();
            nextFirst.back() = firstRecord[level.back()];
        }
        level.push_back(uint32_t(firstRecord.size()));
        // One record per node would never shrink the level.
        if (level.size() - 1 == firstRecord.size() && firstRecord.size() > 1) {
            if (error)
                *error = QStringLiteral("index records too large for a node of %1 bytes").arg(nodeSize);
            return false;
        }
        shape.levels.push_back(level);
        // The next level's children are this level's nodes, each keyed by the first leaf record
        // below it.
        firstRecord.swap(nextFirst);
    }
    return true;
}

// Bits of the node map held by the header node and by each map node.
uint32_t headerMapBits(uint32_t nodeSize) { return (nodeSize - 256) * 8; }
// A map node's record starts after the 14-byte descriptor and ends 6 bytes before the node's end,
// leaving room for its two offsets.
uint32_t mapNodeBytes(uint32_t nodeSize) { return nodeSize - 20; }
uint32_t mapNodeBits(uint32_t nodeSize) { return mapNodeBytes(nodeSize) * 8; }

// Settles the node count: at least the used nodes and the spare ones, a whole
// number of allocation blocks and of node-size units per fragment, and as many
// map nodes as the count needs. Returns the file's block count.
uint32_t settleNodes(TreeShape &shape, uint32_t spare, uint32_t blockSize, uint32_t fragments)
{
    const uint32_t nodeSize = shape.nodeSize;
    // The file must be a whole number of nodes and of blocks, and the larger of the two sizes is a
    // multiple of the smaller.
    const uint64_t unitBytes = std::max<uint64_t>(nodeSize, blockSize);   // both powers of two
    shape.mapNodes = 0;
    for (;;) {
        // Example: 4096-byte nodes, 512-byte blocks, 5 used nodes, no spares and 1 fragment give 5
        // units, 5 nodes and 40 blocks. With 8 fragments, the units rise to 8, giving 8 nodes and
        // 64 blocks, so each fragment can hold a whole node.
        const uint64_t want = uint64_t(shape.usedNodes()) + spare;
        uint64_t bytes = want * nodeSize;
        uint64_t units = (bytes + unitBytes - 1) / unitBytes;
        units = std::max<uint64_t>(units, fragments);
        bytes = units * unitBytes;
        const uint32_t total = uint32_t(bytes / nodeSize);
        uint32_t maps = 0;
        if (total > headerMapBits(nodeSize))
            maps = (total - headerMapBits(nodeSize) + mapNodeBits(nodeSize) - 1) / mapNodeBits(nodeSize);
        if (maps <= shape.mapNodes) {
            shape.totalNodes = total;
            return uint32_t(bytes / blockSize);
        }
        shape.mapNodes = maps;
    }
}

// Writes the node descriptor and the record-offset table of a node whose
// records are already in place.
void finishNode(uint8_t *node, uint32_t nodeSize, uint32_t fLink, uint32_t bLink, int8_t kind,
                uint8_t height, const std::vector<uint16_t> &offsets)
{
    // The last offset is the free-space offset, so the record count is one less than the number of
    // offsets.
    put32(node, fLink);
    put32(node + 4, bLink);
    node[8] = uint8_t(kind);
    node[9] = height;
    put16(node + 10, uint16_t(offsets.size() - 1));
    put16(node + 12, 0);
    // Offsets are stored backward from the node's end. For example, in a 512-byte node, {14, 100,
    // 180} puts 14 at byte 510, 100 at 508 and the free-space offset 180 at 506.
    for (size_t i = 0; i < offsets.size(); ++i)
        put16(node + nodeSize - 2 - 2 * i, offsets[i]);
}

struct TreeHeaderInfo {
    uint16_t maxKeyLength = 0;
    uint8_t keyCompareType = 0;
    uint32_t attributes = 0;
    uint32_t clumpSize = 0;
    uint32_t leafRecords = 0;
};

// Writes every node of the tree into file (totalNodes × nodeSize bytes, zeroed).
// writeRecord(i, dst) writes leaf record i; writeIndexKey(i, dst) writes the
// key of leaf record i as an index key and returns its size.
template <typename RecordSize, typename WriteRecord, typename WriteIndexKey>
void writeTree(const TreeShape &shape, const TreeHeaderInfo &info, uint8_t *file,
               RecordSize recordSize, WriteRecord writeRecord, WriteIndexKey writeIndexKey)
{
    const uint32_t nodeSize = shape.nodeSize;
    const uint32_t leaves = shape.leafCount();
    std::vector<uint16_t> offsets;

    // Leaves.
    for (uint32_t l = 0; l < leaves; ++l) {
        const uint32_t number = shape.firstLeafNumber() + l;
        uint8_t *node = file + uint64_t(number) * nodeSize;
        offsets.clear();
        uint32_t at = kNodeDescriptorSize;
        for (uint32_t i = shape.leafFirst[l]; i < shape.leafFirst[l + 1]; ++i) {
            offsets.push_back(uint16_t(at));
            writeRecord(i, node + at);
            at += recordSize(i);
        }
        offsets.push_back(uint16_t(at));
        finishNode(node, nodeSize, l + 1 < leaves ? number + 1 : 0, l ? number - 1 : 0, kLeafNode, 1,
                   offsets);
    }

    // Index levels: the children of levels[k] are the leaves (k = 0) or the
    // nodes of levels[k - 1].
    std::vector<uint32_t> childFirst(shape.leafFirst.begin(), shape.leafFirst.end() - 1);
    std::vector<uint32_t> childNumber(leaves);
    for (uint32_t l = 0; l < leaves; ++l)
        childNumber[l] = shape.firstLeafNumber() + l;
    for (size_t k = 0; k < shape.levels.size(); ++k) {
        const std::vector<uint32_t> &level = shape.levels[k];
        const uint32_t count = uint32_t(level.size() - 1);
        std::vector<uint32_t> nextFirst(count), nextNumber(count);
        // Each index record is a key followed by the 4-byte number of its child node. The key is
        // that of the child's first leaf record.
        for (uint32_t j = 0; j < count; ++j) {
            const uint32_t number = shape.indexNumber(k, j);
            uint8_t *node = file + uint64_t(number) * nodeSize;
            offsets.clear();
            uint32_t at = kNodeDescriptorSize;
            for (uint32_t c = level[j]; c < level[j + 1]; ++c) {
                offsets.push_back(uint16_t(at));
                const uint32_t keySize = writeIndexKey(childFirst[c], node + at);
                put32(node + at + keySize, childNumber[c]);
                at += keySize + 4;
            }
            offsets.push_back(uint16_t(at));
            // Nodes within one index level are chained like the leaves. Height counts up from 2
            // above the leaves.
            finishNode(node, nodeSize, j + 1 < count ? number + 1 : 0, j ? number - 1 : 0, kIndexNode,
                       uint8_t(k + 2), offsets);
            nextFirst[j] = childFirst[level[j]];
            nextNumber[j] = number;
        }
        childFirst.swap(nextFirst);
        childNumber.swap(nextNumber);
    }

    // Header node.
    uint8_t *header = file;
    uint8_t *h = header + kNodeDescriptorSize;
    // The header record in order: depth, root node, leaf record count, first and last leaf, node
    // size, maximum key length, total nodes, free nodes, a reserved field, clump size, tree type,
    // compare type and attributes.
    put16(h + 0, uint16_t(shape.depth()));
    put32(h + 2, shape.rootNumber());
    put32(h + 6, info.leafRecords);
    put32(h + 10, leaves ? shape.firstLeafNumber() : 0);
    put32(h + 14, leaves ? shape.firstLeafNumber() + leaves - 1 : 0);
    put16(h + 18, uint16_t(nodeSize));
    put16(h + 20, info.maxKeyLength);
    put32(h + 22, shape.totalNodes);
    // Free nodes are the spares settleNodes added plus the rounding to whole blocks and fragments.
    put32(h + 26, shape.totalNodes - shape.usedNodes());
    put16(h + 30, 0);
    put32(h + 32, info.clumpSize);
    put8(h + 36, 0);                           // btreeType: an HFS tree
    put8(h + 37, info.keyCompareType);
    put32(h + 38, info.attributes);
    // The node map: nodes 0 .. used - 1 are in use (numbers are contiguous).
    const uint32_t used = shape.usedNodes();
    auto setBits = [used](uint8_t *map, uint32_t firstNode, uint32_t bits) {
        for (uint32_t b = 0; b < bits; ++b) {
            const uint32_t n = firstNode + b;
            if (n >= used)
                break;
            // Bits run from the most significant bit of each byte. For example, node 0 is 0x80 of
            // byte 0 and node 9 is 0x40 of byte 1.
            map[b / 8] |= uint8_t(0x80 >> (b % 8));
        }
    };
    // The header record takes bytes 14 to 119 (106 bytes), the user data 120 to 247 (128 bytes),
    // and the map starts at 248.
    setBits(header + 248, 0, headerMapBits(nodeSize));
    // Three records, plus the free-space offset at nodeSize - 8. The header links forward to node
    // 1 only when a map node exists.
    finishNode(header, nodeSize, shape.mapNodes ? 1 : 0, 0, kHeaderNode, 0,
               {uint16_t(14), uint16_t(120), uint16_t(248), uint16_t(nodeSize - 8)});
    // Map node m is node 1 + m and carries on the map where the header's bits, or the previous map
    // node's, stop. The map nodes are chained through fLink alone.
    for (uint32_t m = 0; m < shape.mapNodes; ++m) {
        uint8_t *node = file + uint64_t(1 + m) * nodeSize;
        setBits(node + kNodeDescriptorSize, headerMapBits(nodeSize) + m * mapNodeBits(nodeSize),
                mapNodeBits(nodeSize));
        finishNode(node, nodeSize, m + 1 < shape.mapNodes ? m + 2 : 0, 0, kMapNode, 0,
                   {uint16_t(kNodeDescriptorSize), uint16_t(kNodeDescriptorSize + mapNodeBytes(nodeSize))});
    }
}

// ---------------------------------------------------------------------------
// Allocation

using Extents = std::vector<std::pair<uint32_t, uint32_t>>;

// Hands out blocks strictly upward from cursor, never reusing any. Each request is checked against
// limit.
struct Allocator {
    uint32_t cursor = 0;
    uint32_t limit = 0;                      // first block not available
    // Sticky: after one failed request, every later takeRun returns {0, 0} and gap keeps it set.
    // WriteVolume checks it once, after placing everything.
    bool failed = false;
    // Takes blocks in `pieces` extents (each at least one block when blocks
    // allow), one free block between them.
    Extents take(uint64_t blocks, uint32_t pieces, uint32_t unit = 1)
    {
        Extents out;
        if (!blocks)
            return out;
        const uint64_t units = blocks / unit;
        pieces = uint32_t(std::max<uint64_t>(1, std::min<uint64_t>(pieces, units)));
        for (uint32_t p = 0; p < pieces; ++p) {
            const uint64_t share = units / pieces + (p < units % pieces ? 1 : 0);
            if (p)
                gap();
            out.push_back(takeRun(share * unit));
        }
        return out;
    }
    std::pair<uint32_t, uint32_t> takeRun(uint64_t blocks)
    {
        // limit - cursor is computed in 64 bits, so a huge request fails instead of wrapping.
        if (failed || blocks > uint64_t(limit) - cursor) {
            failed = true;
            return {0, 0};
        }
        const std::pair<uint32_t, uint32_t> run(cursor, uint32_t(blocks));
        cursor += uint32_t(blocks);
        return run;
    }
    void gap()
    {
        if (cursor < limit)
            ++cursor;
        else
            failed = true;
    }
};

// Rounds up. For example, 1536 bytes take 3 blocks of 512 or 1 block of 4096.
uint64_t blocksFor(uint64_t bytes, uint32_t blockSize) { return (bytes + blockSize - 1) / blockSize; }

// A count of 0 or below means one fragment.
uint32_t fragmentsOf(int fragments) { return uint32_t(std::max(1, fragments)); }

// Extent records beyond the first eight of a fork, for the extents tree.
struct OverflowRecord {
    uint32_t fileId;
    uint8_t forkType;
    // The file-relative block where this record's first extent begins, which is the total length
    // of all extents before it. It is part of the extents key.
    uint32_t startBlock;                     // file block of the record's first extent
    std::pair<uint32_t, uint32_t> extents[8];
};

// The first eight extents of a fork live in its fork data, and each further group of eight gets a
// record. For example, 10 extents of 2 blocks give one record with startBlock 16, holding extents
// 8 and 9 with the rest zero.
void addOverflow(std::vector<OverflowRecord> &out, uint32_t fileId, uint8_t forkType, const Extents &extents)
{
    uint32_t fileBlock = 0;
    for (size_t i = 0; i < extents.size(); ++i) {
        if (i >= 8 && (i - 8) % 8 == 0) {
            OverflowRecord r{};
            r.fileId = fileId;
            r.forkType = forkType;
            r.startBlock = fileBlock;
            out.push_back(r);
        }
        if (i >= 8)
            out.back().extents[(i - 8) % 8] = extents[i];
        fileBlock += extents[i].second;
    }
}

// One record per eight extents past the first eight, rounded up. So 9 to 16 extents need one
// record and 17 need two.
size_t overflowCount(size_t extents) { return extents > 8 ? (extents - 8 + 7) / 8 : 0; }

// A fork description of 80 bytes: logical size, clump size, total blocks and eight extent slots.
// Extents past eight are left to the overflow records, and unused slots are left as they are.
void putForkData(uint8_t *p, uint64_t logicalSize, uint32_t clumpSize, const Extents &extents)
{
    uint64_t blocks = 0;
    for (const auto &e : extents)
        blocks += e.second;
    put64(p, logicalSize);
    put32(p + 8, clumpSize);
    put32(p + 12, uint32_t(blocks));
    for (size_t i = 0; i < extents.size() && i < 8; ++i) {
        put32(p + 16 + 8 * i, extents[i].first);
        put32(p + 20 + 8 * i, extents[i].second);
    }
}

// ---------------------------------------------------------------------------
// Output: coalesces neighbouring writes into large ones.

class Output
{
public:
    // Appends each write that continues the buffer exactly; any other write flushes first. Writes
    // of 8 MiB or more go straight to the file. The destructor flushes whatever is left.
    explicit Output(QFile &file) : m_file(file) { m_buffer.reserve(kLimit); }
    ~Output() { flush(); }
    bool ok() const { return m_ok; }
    void write(uint64_t offset, const void *data, uint64_t size)
    {
        if (!size)
            return;
        if (!m_buffer.empty() && offset == m_start + m_buffer.size() && m_buffer.size() + size <= kLimit) {
            const uint8_t *p = static_cast<const uint8_t *>(data);
            m_buffer.insert(m_buffer.end(), p, p + size);
            return;
        }
        flush();
        if (size >= kLimit) {
            put(offset, data, size);
            return;
        }
        m_start = offset;
        const uint8_t *p = static_cast<const uint8_t *>(data);
        m_buffer.assign(p, p + size);
    }
    void zero(uint64_t offset, uint64_t size)
    {
        // A shared 1 MiB block of zeros. Zeroing goes through write, so zeros next to buffered
        // data join the same buffer.
        static const std::vector<uint8_t> zeros(1 << 20, 0);
        while (size) {
            const uint64_t n = std::min<uint64_t>(size, zeros.size());
            write(offset, zeros.data(), n);
            offset += n;
            size -= n;
        }
    }
    void flush()
    {
        if (!m_buffer.empty())
            put(m_start, m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }

private:
    static constexpr uint64_t kLimit = 8u << 20;
    void put(uint64_t offset, const void *data, uint64_t size)
    {
        // Once a seek or write fails, every later put is skipped. ok() then reports false, and the
        // caller reads the file's error string.
        if (!m_ok)
            return;
        if (!m_file.seek(qint64(offset))
            || m_file.write(static_cast<const char *>(data), qint64(size)) != qint64(size))
            m_ok = false;
    }
    QFile &m_file;
    uint64_t m_start = 0;
    std::vector<uint8_t> m_buffer;
    bool m_ok = true;
};

// Scrambles all 64 bits of x with shifts and multiplies. patternFill uses it as a stateless hash,
// so any pattern byte can be computed from its position alone.
uint64_t mix64(uint64_t x)
{
    x ^= x >> 31;
    x *= 0x7FB5D329728EA185ull;
    x ^= x >> 27;
    x *= 0x81DADEF4BC2DD44Dull;
    x ^= x >> 33;
    return x;
}

void patternFill(uint8_t *out, uint64_t offset, uint64_t size, uint32_t seed)
{
    // The salt depends only on the seed, so two different seeds give unrelated streams.
    const uint64_t salt = mix64(uint64_t(seed) * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull);
    uint64_t i = 0;
    // Byte p is byte (p mod 8) of mix64(p / 8 ^ salt), little-endian.
    while (i < size && ((offset + i) & 7)) {
        const uint64_t pos = offset + i;
        out[i++] = uint8_t(mix64((pos >> 3) ^ salt) >> (unsigned(pos & 7) * 8));
    }
    for (; i + 8 <= size; i += 8) {
        const uint64_t word = mix64(((offset + i) >> 3) ^ salt);
        for (unsigned b = 0; b < 8; ++b)
            out[i + b] = uint8_t(word >> (8 * b));
    }
    while (i < size) {
        const uint64_t pos = offset + i;
        out[i++] = uint8_t(mix64((pos >> 3) ^ salt) >> (unsigned(pos & 7) * 8));
    }
}

// Writes a fork's bytes over its extents, the last block's tail zeroed.
void writeFork(Output &out, uint64_t volumeOffset, uint32_t blockSize, const Extents &extents,
               const Entry &entry, bool resource)
{
    const uint64_t size = ForkSize(entry, resource);
    const QByteArray &given = resource ? entry.resource : entry.data;
    const bool pattern = given.isEmpty();
    const uint32_t seed = resource ? entry.patternSeed ^ kResourceSeedMix : entry.patternSeed;
    std::vector<uint8_t> chunk;
    uint64_t pos = 0;
    for (const auto &e : extents) {
        const uint64_t start = volumeOffset + uint64_t(e.first) * blockSize;
        const uint64_t length = uint64_t(e.second) * blockSize;
        uint64_t done = 0;
        while (done < length) {
            const uint64_t take = std::min<uint64_t>(length - done, 4u << 20);
            // Example: size 1000 with 512-byte blocks in one extent gives a first step of 1024
            // bytes, of which 1000 are data and 24 are zeros.
            const uint64_t have = pos < size ? std::min(take, size - pos) : 0;
            if (have) {
                if (pattern) {
                    chunk.resize(size_t(have));
                    patternFill(chunk.data(), pos, have, seed);
                    out.write(start + done, chunk.data(), have);
                } else {
                    out.write(start + done, given.constData() + pos, have);
                }
            }
            if (have < take)
                out.zero(start + done + have, take - have);
            done += take;
            pos += have;
        }
    }
}

// Error helper for WriteVolume. The error pointer may be null.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// Maps a byte of a fragmented file to its volume offset by walking the extents in order, and
// returns 0 past the last one. For example, extents (10, 2) and (20, 4) at 512-byte blocks put
// file byte 1536 at volumeOffset + 20 × 512 + 512.
uint64_t extentOffset(const QList<QPair<uint32_t, uint32_t>> &extents, uint64_t volumeOffset,
                      uint32_t blockSize, uint64_t fileByte)
{
    for (const auto &e : extents) {
        const uint64_t bytes = uint64_t(e.second) * blockSize;
        if (fileByte < bytes)
            return volumeOffset + uint64_t(e.first) * blockSize + fileByte;
        fileByte -= bytes;
    }
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------

uint64_t Layout::catalogNodeOffset(uint32_t node) const
{
    // Node n lies n node sizes into the catalog file, whose extents need not be contiguous on the
    // volume.
    return extentOffset(catalogExtents, volumeOffset, blockSize, uint64_t(node) * catalogNodeSize);
}

uint64_t Layout::extentsNodeOffset(uint32_t node) const
{
    return extentOffset(extentsExtents, volumeOffset, blockSize, uint64_t(node) * extentsNodeSize);
}

uint64_t Layout::blockOffset(uint32_t block) const
{
    return volumeOffset + uint64_t(block) * blockSize;
}

// Given bytes take priority. With none given, the pattern size decides, and 0 means an empty fork.
uint64_t ForkSize(const Entry &entry, bool resource)
{
    if (resource)
        return entry.resource.isEmpty() ? entry.resourcePatternSize : uint64_t(entry.resource.size());
    return entry.data.isEmpty() ? entry.dataPatternSize : uint64_t(entry.data.size());
}

// The same bytes writeFork puts on the volume, held in memory for comparisons. The resource fork
// uses the mixed seed, as writeFork does.
QByteArray ForkBytes(const Entry &entry, bool resource)
{
    const QByteArray &given = resource ? entry.resource : entry.data;
    if (!given.isEmpty())
        return given;
    const uint64_t size = resource ? entry.resourcePatternSize : entry.dataPatternSize;
    return PatternBytes(size, resource ? entry.patternSeed ^ kResourceSeedMix : entry.patternSeed);
}

// Left uninitialized because patternFill writes every byte of it.
QByteArray PatternSlice(uint64_t offset, uint64_t size, uint32_t seed)
{
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    patternFill(reinterpret_cast<uint8_t *>(out.data()), offset, size, seed);
    return out;
}

// The hidden folder's name starts with null units. Paths containing it must be built here rather
// than typed.
QString LinkDataFolderPath()
{
    return QLatin1Char('/') + kLinkFolderName;
}

Entry FolderEntry(const QString &path)
{
    Entry e;
    e.kind = Entry::Folder;
    e.path = path;
    return e;
}

QByteArray PatternBytes(uint64_t size, uint32_t seed)
{
    return PatternSlice(0, size, seed);
}

// Decomposes the name (NFD, Unicode 3.2) run by run. Characters in the kept ranges are copied as
// they are, and each run between them is normalized on its own. Surrogate pairs are joined to test
// the range and then copied as two units.
QString DecomposedName(const QString &name)
{
    auto kept = [](char32_t c) {
        return (c >= 0x2000 && c <= 0x2FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FAFF);
    };
    QString out, run;
    for (qsizetype i = 0; i < name.size(); ++i) {
        char32_t c = name.at(i).unicode();
        qsizetype units = 1;
        if (name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(name.at(i), name.at(i + 1));
            units = 2;
        }
        if (kept(c)) {
            out += run.normalized(QString::NormalizationForm_D, QChar::Unicode_3_2);
            run.clear();
            out += name.mid(i, units);
        } else {
            run += name.mid(i, units);
        }
        // Skips the low surrogate of a pair that was already handled.
        i += units - 1;
    }
    return out + run.normalized(QString::NormalizationForm_D, QChar::Unicode_3_2);
}

// Orders names the way the catalog does for the given variant, using the same keys as sortKeyOf.
int CompareNames(const QString &a, const QString &b, bool hfsx)
{
    return compareUnits(sortKeyOf(a, hfsx), sortKeyOf(b, hfsx));
}

// One row per item except the root, hidden items included, sorted by path. It returns no rows when
// the model or the catalog order fails.
QList<ManifestRow> Manifest(const VolumePlan &plan, QString *error)
{
    Model model;
    QList<ManifestRow> rows;
    if (!buildModel(plan, model, error))
        return rows;
    std::vector<CatalogRecord> records;
    if (!sortCatalog(model, records, error))
        return rows;
    for (size_t i = 1; i < model.items.size(); ++i) {
        const Item &item = model.items[i];
        ManifestRow row;
        row.kind = item.folder ? Entry::Folder : Entry::File;
        row.path = item.path;
        // A link row reports the data item's ID, not the link's own, so every name of a linked
        // file shows the same ID.
        row.cnid = item.role == Item::Link ? model.items[size_t(model.itemOfEntry[size_t(item.entry)])].cnid
                                           : item.cnid;
        row.parentId = item.parentId;
        row.createDate = plan.createDate;
        row.modifyDate = plan.createDate;
        // Items made for a path have no entry. They keep the volume dates, and their sizes are
        // left as the row starts them.
        if (item.entry >= 0) {
            const Entry &e = plan.entries.at(item.entry);
            row.dataSize = ForkSize(e, false);
            row.resourceSize = ForkSize(e, true);
            if (e.createDate)
                row.createDate = e.createDate;
            if (e.modifyDate)
                row.modifyDate = e.modifyDate;
        }
        rows.append(row);
    }
    // QString's operator< orders by UTF-16 units. The hidden folder's null units therefore sort
    // its rows before other names in the root.
    std::sort(rows.begin(), rows.end(),
              [](const ManifestRow &a, const ManifestRow &b) { return a.path < b.path; });
    return rows;
}

// One line per row, tab-separated: d or f, path as UTF-8, data size, resource size, created,
// modified, ID and parent ID.
QByteArray ManifestText(const QList<ManifestRow> &rows)
{
    QByteArray out;
    for (const ManifestRow &r : rows) {
        out += r.kind == Entry::Folder ? "d\t" : "f\t";
        out += r.path.toUtf8();
        out += '\t' + QByteArray::number(qulonglong(r.dataSize));
        out += '\t' + QByteArray::number(qulonglong(r.resourceSize));
        out += '\t' + QByteArray::number(r.createDate);
        out += '\t' + QByteArray::number(r.modifyDate);
        out += '\t' + QByteArray::number(r.cnid);
        out += '\t' + QByteArray::number(r.parentId);
        out += '\n';
    }
    return out;
}

bool PokeBytes(const QString &filePath, uint64_t offset, const QByteArray &bytes)
{
    QFile file(filePath);
    // ReadWrite keeps the file's contents, so only the given bytes change. A short write returns
    // false.
    if (!file.open(QIODevice::ReadWrite))
        return false;
    return file.seek(qint64(offset)) && file.write(bytes) == bytes.size();
}

// Example: value 0x1234 at width 2 gives 0x12 0x34. Higher bits that do not fit the width are
// dropped.
bool PokeBigEndian(const QString &filePath, uint64_t offset, uint64_t value, int width)
{
    if (width != 1 && width != 2 && width != 4 && width != 8)
        return false;
    QByteArray bytes(width, '\0');
    for (int i = 0; i < width; ++i)
        bytes[width - 1 - i] = char(uint8_t(value >> (8 * i)));
    return PokeBytes(filePath, offset, bytes);
}

bool WriteVolume(const VolumePlan &plan, const QString &filePath, uint64_t byteOffset, Layout *layoutOut,
                 QString *error)
{
    // Checks the plan before anything is built or written. A failure leaves the file untouched.
    const uint32_t bs = plan.blockSize;
    if (!isPowerOfTwo(bs) || bs < 512 || bs > 65536)
        return fail(error, QStringLiteral("block size %1: a power of two from 512 to 65536").arg(bs));
    for (uint32_t n : {plan.catalogNodeSize, plan.extentsNodeSize})
        if (!isPowerOfTwo(n) || n < 512 || n > 32768)
            return fail(error, QStringLiteral("node size %1: a power of two from 512 to 32768").arg(n));
    if (plan.totalBytes % 512 || plan.totalBytes < 64 * 1024)
        return fail(error, QStringLiteral("volume size %1: at least 64 KiB, whole 512-byte sectors")
                               .arg(qulonglong(plan.totalBytes)));
    // Rounds down. Any bytes past the last whole block belong to no block; the tail handling and
    // the alternate header still use plan.totalBytes.
    const uint64_t blockCount = plan.totalBytes / bs;
    if (blockCount > 0xFFFFFFFFull || blockCount < 8)
        return fail(error, QStringLiteral("%1 blocks of %2 bytes do not make a volume")
                               .arg(qulonglong(blockCount)).arg(bs));
    const uint32_t totalBlocks = uint32_t(blockCount);

    Model model;
    if (!buildModel(plan, model, error))
        return false;
    std::vector<CatalogRecord> records;
    if (!sortCatalog(model, records, error))
        return false;
    const bool hfsx = plan.hfsx;

    // Record sizes are known before the layout: the catalog's shape first.
    auto catalogKeySize = [&](uint32_t i) -> uint32_t {
        const CatalogRecord &r = records[i];
        return r.thread ? 8 : 8 + 2 * uint32_t(model.items[r.item].name.size());
    };
    // Thread data is 10 bytes (type, reserved, parent, name length) plus the name. For example, a
    // file named "ab" has a record of 12 + 248 = 260 bytes and a thread of 8 + 10 + 4 = 22.
    auto catalogRecordSize = [&](uint32_t i) -> uint32_t {
        const CatalogRecord &r = records[i];
        const Item &item = model.items[r.item];
        if (r.thread)
            return catalogKeySize(i) + 10 + 2 * uint32_t(item.name.size());
        return catalogKeySize(i) + (item.folder ? kFolderRecordSize : kFileRecordSize);
    };
    TreeShape catalog;
    // An index record is the key plus a 4-byte child number. Index keys keep their own length
    // because the header sets the variable-length key attribute.
    if (!shapeTree(plan.catalogNodeSize, uint32_t(records.size()), catalogRecordSize,
                   [&](uint32_t i) { return catalogKeySize(i) + 4; }, catalog, error))
        return false;

    // Extent counts per fork are known too, so the extents tree's size is.
    const uint32_t catalogFragments = fragmentsOf(plan.catalogFragments);
    const uint32_t catalogBlocks = settleNodes(catalog, plan.catalogSpareNodes, bs, catalogFragments);
    // Blocks per node when a node is larger than a block, otherwise 1. For example, 8192-byte
    // nodes in 4096-byte blocks give 2, so catalog fragments split only on node boundaries.
    const uint32_t catalogUnit = std::max<uint32_t>(1, plan.catalogNodeSize / bs);
    // The number of extents alloc.take gives a fork: it gets at least one block per fragment, so
    // this equals the fragment count for any nonempty fork. The extents tree is sized from it
    // before anything is placed.
    auto forkPieces = [&](uint64_t size, int fragments) -> uint64_t {
        if (!size)
            return 0;
        return std::min<uint64_t>(fragmentsOf(fragments), std::max<uint64_t>(blocksFor(size, bs), fragmentsOf(fragments)));
    };
    // The catalog's own fragments can overflow too. Their count is min(fragments, units), as
    // placed below.
    size_t overflowRecords = overflowCount(std::min<uint64_t>(catalogFragments, catalogBlocks / catalogUnit));
    for (int i = 0; i < plan.entries.size(); ++i) {
        // Deleted entries get no catalog record, so their extents need no overflow records.
        if (model.itemOfEntry[size_t(i)] < 0)
            continue;
        const Entry &e = plan.entries.at(i);
        overflowRecords += overflowCount(forkPieces(ForkSize(e, false), e.dataFragments));
        overflowRecords += overflowCount(forkPieces(ForkSize(e, true), e.resourceFragments));
    }
    TreeShape extents;
    const uint32_t extentRecordBytes = kExtentKeySize + kExtentRecordSize;
    if (!shapeTree(plan.extentsNodeSize, uint32_t(overflowRecords), [=](uint32_t) { return extentRecordBytes; },
                   [](uint32_t) { return uint32_t(kExtentKeySize + 4); }, extents, error))
        return false;
    // With no overflow records, the tree is a header node alone, rounded up to whole blocks.
    const uint32_t extentsBlocks = settleNodes(extents, 0, bs, 1);

    // Blocks: the boot blocks and the header at the start, the alternate
    // header and the reserved last sector at the end.
    Allocator alloc;
    // The first 1536 bytes, boot blocks and volume header, are covered by whole blocks.
    const uint32_t headBlocks = uint32_t(blocksFor(1536, bs));
    uint32_t tailFirst = totalBlocks;
    // Moves back to the first block that ends past totalBytes - 1024. For example, 65536 bytes in
    // 4096-byte blocks stop at block 15, whose end at 65536 passes 64512.
    while (tailFirst > 0 && uint64_t(tailFirst - 1) * bs + bs > plan.totalBytes - 1024)
        --tailFirst;
    // The last block is in use even when the header copy lies past it (a
    // volume size that is not a whole number of blocks): fsck.hfsplus and
    // the format's own tools count it so.
    tailFirst = std::min(tailFirst, totalBlocks - 1);
    // Everything is allocated between the head blocks and the tail. limit makes a request fail
    // rather than run into the alternate header.
    alloc.cursor = headBlocks;
    alloc.limit = tailFirst;
    // One bit per block. For example, 16 blocks need 2 bytes, which fit in one block.
    const uint64_t bitmapBytes = (uint64_t(totalBlocks) + 7) / 8;
    const uint32_t bitmapBlocks = uint32_t(blocksFor(bitmapBytes, bs));
    const Extents allocationExtents = alloc.take(bitmapBlocks, 1);
    const Extents extentsExtents = alloc.take(extentsBlocks, 1);

    // The catalog's first fragment follows; the rest are spread among the forks.
    const uint32_t catalogUnits = catalogBlocks / catalogUnit;
    const uint32_t pieces = std::min(catalogFragments, catalogUnits);
    std::vector<uint32_t> pieceUnits(pieces);
    for (uint32_t p = 0; p < pieces; ++p)
        pieceUnits[p] = catalogUnits / pieces + (p < catalogUnits % pieces ? 1 : 0);
    Extents catalogExtents;
    catalogExtents.push_back(alloc.takeRun(uint64_t(pieceUnits[0]) * catalogUnit));
    uint32_t nextPiece = 1;
    const int entryCount = plan.entries.size();
    // Places catalog piece p once p/pieces of the entries have been placed, with a free block on
    // each side. For example, 3 pieces and 6 entries put piece 1 before entry 2 and piece 2 before
    // entry 4. With no entries, every piece goes at once.
    auto placeCatalogPieces = [&](int entriesDone) {
        while (nextPiece < pieces
               && (entryCount == 0 || uint64_t(entriesDone) * pieces >= uint64_t(nextPiece) * uint64_t(entryCount))) {
            alloc.gap();
            catalogExtents.push_back(alloc.takeRun(uint64_t(pieceUnits[nextPiece]) * catalogUnit));
            ++nextPiece;
            alloc.gap();
        }
    };

    // Indexed by entry, deleted ones included, since their forks are placed and written too.
    std::vector<Extents> dataExtents(static_cast<size_t>(entryCount));
    std::vector<Extents> resourceExtents(static_cast<size_t>(entryCount));
    for (int i = 0; i < entryCount; ++i) {
        placeCatalogPieces(i);
        const Entry &e = plan.entries.at(i);
        const uint64_t dataSize = ForkSize(e, false);
        const uint64_t rsrcSize = ForkSize(e, true);
        if (dataSize)
            dataExtents[size_t(i)] = alloc.take(std::max<uint64_t>(blocksFor(dataSize, bs), fragmentsOf(e.dataFragments)),
                                                fragmentsOf(e.dataFragments));
        // A free block separates the data fork from a fragmented resource fork, and the next gap
        // follows any fragmented entry.
        if (dataSize && rsrcSize && e.resourceFragments > 1)
            alloc.gap();
        if (rsrcSize)
            resourceExtents[size_t(i)] = alloc.take(std::max<uint64_t>(blocksFor(rsrcSize, bs), fragmentsOf(e.resourceFragments)),
                                                    fragmentsOf(e.resourceFragments));
        if (e.dataFragments > 1 || e.resourceFragments > 1)
            alloc.gap();
    }
    // Pieces that placeCatalogPieces has not placed yet go after the last entry.
    placeCatalogPieces(entryCount);
    // Any failed request above set the flag, so this one check covers every placement.
    if (alloc.failed)
        return fail(error, QStringLiteral("the volume of %1 bytes is too small for its contents")
                               .arg(qulonglong(plan.totalBytes)));

    // Bitmap.
    std::vector<uint8_t> bitmap(size_t(bitmapBlocks) * bs, 0);
    uint32_t usedBlocks = 0;
    // Counts each block only once, even when marked twice. usedBlocks gives the free count for the
    // header and the layout.
    auto mark = [&](uint32_t first, uint32_t count) {
        for (uint32_t b = first; b < first + count; ++b) {
            uint8_t &byte = bitmap[b / 8];
            const uint8_t bit = uint8_t(0x80 >> (b % 8));
            if (!(byte & bit)) {
                byte |= bit;
                ++usedBlocks;
            }
        }
    };
    auto markAll = [&](const Extents &list) {
        for (const auto &e : list)
            mark(e.first, e.second);
    };
    mark(0, headBlocks);
    mark(tailFirst, totalBlocks - tailFirst);
    markAll(allocationExtents);
    markAll(extentsExtents);
    markAll(catalogExtents);
    // A deleted entry's forks hold their bytes but stay free in the bitmap.
    for (int i = 0; i < entryCount; ++i) {
        if (model.itemOfEntry[size_t(i)] < 0)
            continue;                        // deleted: its blocks stay free
        markAll(dataExtents[size_t(i)]);
        markAll(resourceExtents[size_t(i)]);
    }

    // Extents-overflow records, in key order (file ID, fork type, start block).
    std::vector<OverflowRecord> overflow;
    // The catalog file uses the same overflow scheme, under ID 4 and the data fork type.
    addOverflow(overflow, kCatalogFileId, 0, catalogExtents);
    for (int i = 0; i < entryCount; ++i) {
        const int item = model.itemOfEntry[size_t(i)];
        if (item < 0)
            continue;
        addOverflow(overflow, model.items[size_t(item)].cnid, 0x00, dataExtents[size_t(i)]);
        addOverflow(overflow, model.items[size_t(item)].cnid, 0xFF, resourceExtents[size_t(i)]);
    }
    // Sorted into the extents tree's key order. The catalog (ID 4) comes first because user IDs
    // start at 16.
    std::sort(overflow.begin(), overflow.end(), [](const OverflowRecord &a, const OverflowRecord &b) {
        if (a.fileId != b.fileId)
            return a.fileId < b.fileId;
        if (a.forkType != b.forkType)
            return a.forkType < b.forkType;
        return a.startBlock < b.startBlock;
    });
    // The tree was shaped for the planned count, so any difference would not match its nodes.
    if (overflow.size() != overflowRecords)
        return fail(error, QStringLiteral("internal: %1 overflow records, %2 planned")
                               .arg(overflow.size()).arg(overflowRecords));

    // The clump size is at least 64 KiB, and at least one block for block sizes above that.
    const uint32_t clump = std::max<uint32_t>(bs, 65536);
    std::vector<uint8_t> extentsFile(size_t(extents.totalNodes) * plan.extentsNodeSize, 0);
    {
        TreeHeaderInfo info;
        info.maxKeyLength = kExtentsMaxKeyLength;
        info.attributes = 0x2;               // big keys
        info.clumpSize = std::max<uint32_t>(clump, plan.extentsNodeSize);
        info.leafRecords = uint32_t(overflow.size());
        // The key length is always stored as 10, since extents keys have a fixed size. The same 12
        // bytes serve as the index key.
        auto writeKey = [&](uint32_t i, uint8_t *p) -> uint32_t {
            const OverflowRecord &r = overflow[i];
            put16(p, kExtentsMaxKeyLength);
            p[2] = r.forkType;
            p[3] = 0;
            put32(p + 4, r.fileId);
            put32(p + 8, r.startBlock);
            return kExtentKeySize;
        };
        // A leaf record is the key followed by eight extent slots, with unused slots left zero.
        writeTree(extents, info, extentsFile.data(), [=](uint32_t) { return extentRecordBytes; },
                  [&](uint32_t i, uint8_t *p) {
                      writeKey(i, p);
                      for (int k = 0; k < 8; ++k) {
                          put32(p + kExtentKeySize + 8 * k, overflow[i].extents[k].first);
                          put32(p + kExtentKeySize + 8 * k + 4, overflow[i].extents[k].second);
                      }
                  },
                  writeKey);
    }

    std::vector<uint8_t> catalogFile(size_t(catalog.totalNodes) * plan.catalogNodeSize, 0);
    {
        TreeHeaderInfo info;
        info.maxKeyLength = kCatalogMaxKeyLength;
        // The compare type tells readers how keys are ordered. It must match sortKeyOf: binary
        // units for HFSX, case-folded for HFS+.
        info.keyCompareType = hfsx ? 0xBC : 0xCF;
        info.attributes = 0x2 | 0x4;         // big keys, variable-length index keys
        info.clumpSize = std::max<uint32_t>(clump, plan.catalogNodeSize);
        info.leafRecords = uint32_t(records.size());
        // The stored key length leaves itself out (6 + 2n), while the return counts every byte
        // written (8 + 2n). A thread key carries the item's own ID and no name.
        auto writeKey = [&](uint32_t i, uint8_t *p) -> uint32_t {
            const CatalogRecord &r = records[i];
            const QString &name = model.items[r.item].name;
            const uint32_t units = r.thread ? 0 : uint32_t(name.size());
            put16(p, uint16_t(6 + 2 * units));
            put32(p + 2, r.parentId);
            put16(p + 6, uint16_t(units));
            for (uint32_t u = 0; u < units; ++u)
                put16(p + 8 + 2 * u, name.at(int(u)).unicode());
            return 8 + 2 * units;
        };
        auto writeRecord = [&](uint32_t i, uint8_t *p) {
            const CatalogRecord &r = records[i];
            const Item &item = model.items[r.item];
            p += writeKey(i, p);
            // A thread record points back at the item: its parent ID and its name.
            if (r.thread) {
                put16(p, item.folder ? kFolderThreadRecord : kFileThreadRecord);
                put16(p + 2, 0);
                put32(p + 4, item.parentId);
                put16(p + 8, uint16_t(item.name.size()));
                for (int u = 0; u < item.name.size(); ++u)
                    put16(p + 10 + 2 * u, item.name.at(u).unicode());
                return;
            }
            if (item.role == Item::Link) {
                // What Linux's driver writes for a link: an empty record
                // but for its ID, its dates (created with the hidden
                // folder), its type and creator and the data's number.
                put16(p, kFileRecord);
                put16(p + 2, 0x0002);        // has a thread record
                put32(p + 8, item.cnid);
                // Four date fields in a row: created, content modified, attributes changed and
                // accessed.
                for (int d = 12; d < 28; d += 4)
                    put32(p + d, plan.createDate);
                const Item &data = model.items[size_t(model.itemOfEntry[size_t(item.entry)])];
                const uint32_t linkId = plan.entries.at(item.entry).linkId;
                // A link's special field holds the number in its data item's "iNode" name. That
                // name was built from the same value.
                put32(p + 44, linkId ? linkId : data.cnid);
                put32(p + 48, kHardLinkType);
                put32(p + 52, kHardLinkCreator);
                put16(p + 56, 0x0100);       // Finder flags: has been inited
                return;
            }
            // Null only for items made for a path (entry -1), which are all folders.
            const Entry *e = item.entry >= 0 ? &plan.entries.at(item.entry) : nullptr;
            const uint32_t created = e && e->createDate ? e->createDate : plan.createDate;
            const uint32_t modified = e && e->modifyDate ? e->modifyDate : plan.createDate;
            put32(p + 8, item.cnid);
            put32(p + 12, created);
            put32(p + 16, modified);
            put32(p + 20, modified);         // attributes changed
            put32(p + 24, modified);         // accessed
            put32(p + 28, 0);                // backed up
            put32(p + 32, 0);                // owner
            put32(p + 36, 0);                // group
            // Linux's driver makes the hidden folder with no permission bits.
            put16(p + 42, item.role == Item::LinkFolder ? 040000 : item.folder ? 040755 : 0100644);
            // The original path plus each extra link. For example, links {"/b", "/c"} give a count
            // of 3.
            if (item.role == Item::LinkData)
                put32(p + 44, uint32_t(1 + e->links.size()));   // the link count
            else if (e && e->special)
                put32(p + 44, e->special);
            if (e) {
                // Copies up to 16 bytes. A shorter array leaves the rest zero.
                std::memcpy(p + 48, e->finderInfo.constData(), size_t(std::min<qsizetype>(16, e->finderInfo.size())));
                std::memcpy(p + 64, e->extendedFinderInfo.constData(),
                            size_t(std::min<qsizetype>(16, e->extendedFinderInfo.size())));
            }
            if (item.role == Item::LinkFolder)
                put16(p + 56, 0x5000);       // Finder flags: invisible, name locked
            put32(p + 80, 0);                // text encoding: Mac Roman
            // A folder's valence goes in the field a file keeps for its flags.
            if (item.folder) {
                put16(p, kFolderRecord);
                // HFSX keeps a subfolder count in every folder record.
                put16(p + 2, hfsx ? 0x0010 : 0);
                put32(p + 4, item.valence);
                put32(p + 84, hfsx ? item.folderCount : 0);
                return;
            }
            put16(p, kFileRecord);
            put16(p + 2, 0x0002);            // has a thread record
            put32(p + 4, 0);
            put32(p + 84, 0);
            const int entry = item.entry;
            // Every file item comes from an entry, so e is set here. Forks are described at 88
            // (data) and 168 (resource), each with clump size 0.
            putForkData(p + 88, ForkSize(*e, false), 0, dataExtents[size_t(entry)]);
            putForkData(p + 168, ForkSize(*e, true), 0, resourceExtents[size_t(entry)]);
        };
        writeTree(catalog, info, catalogFile.data(), catalogRecordSize, writeRecord, writeKey);
    }

    // Volume header.
    uint8_t header[512] = {};
    // Header fields in order after the version: attributes, last mounted version, journal info,
    // four dates, file and folder counts, block size, total and free blocks, next allocation, two
    // clump sizes, next ID, write count and encodings. Fork descriptions for the bitmap, extents
    // and catalog files follow.
    put16(header, hfsx ? 0x4858 : 0x482B);   // "HX" / "H+"
    put16(header + 2, hfsx ? 5 : 4);
    put32(header + 4, 0x00000100);           // cleanly unmounted
    put32(header + 8, 0x31302E30);           // "10.0"
    put32(header + 12, 0);
    put32(header + 16, plan.createDate);
    put32(header + 20, plan.createDate);
    put32(header + 24, 0);
    put32(header + 28, plan.createDate);
    put32(header + 32, model.fileCount);
    put32(header + 36, model.folderCount);
    put32(header + 40, bs);
    put32(header + 44, totalBlocks);
    put32(header + 48, totalBlocks - usedBlocks);
    // The first block after the last allocation, or 0 when allocation reached the end.
    put32(header + 52, alloc.cursor < totalBlocks ? alloc.cursor : 0);
    put32(header + 56, clump);
    put32(header + 60, clump);
    put32(header + 64, model.nextCnid);
    put32(header + 68, 1);
    put64(header + 72, 1);                   // Mac Roman names
    putForkData(header + 112, uint64_t(bitmapBlocks) * bs, clump, allocationExtents);
    putForkData(header + 192, uint64_t(extentsBlocks) * bs, std::max<uint32_t>(clump, plan.extentsNodeSize),
                extentsExtents);
    putForkData(header + 272, uint64_t(catalogBlocks) * bs, std::max<uint32_t>(clump, plan.catalogNodeSize),
                catalogExtents);

    // Write.
    QFile file(filePath);
    if (!file.open(QIODevice::ReadWrite))
        return fail(error, QStringLiteral("cannot open %1: %2").arg(filePath, file.errorString()));
    const uint64_t end = byteOffset + plan.totalBytes;
    if (uint64_t(file.size()) < end && !file.resize(qint64(end)))
        return fail(error, QStringLiteral("cannot extend %1: %2").arg(filePath, file.errorString()));
    {
        Output out(file);
        const uint64_t base = byteOffset;
        out.zero(base, 1024);
        out.write(base + 1024, header, 512);
        // With 512-byte blocks the head is exactly 1536 bytes, and this zeroes nothing.
        out.zero(base + 1536, uint64_t(headBlocks) * bs - 1536);
        // The bitmap and the extents file each take one extent, so each is written in one piece at
        // its first block.
        out.write(base + uint64_t(allocationExtents[0].first) * bs, bitmap.data(), bitmap.size());
        out.write(base + uint64_t(extentsExtents[0].first) * bs, extentsFile.data(), extentsFile.size());
        uint64_t pos = 0;
        // The catalog buffer is split over its extents in order, pos tracking how much has been
        // written.
        for (const auto &e : catalogExtents) {
            const uint64_t bytes = uint64_t(e.second) * bs;
            out.write(base + uint64_t(e.first) * bs, catalogFile.data() + pos, bytes);
            pos += bytes;
        }
        // Forks of every entry are written, deleted ones included. With no extents, writeFork
        // writes nothing.
        for (int i = 0; i < entryCount; ++i) {
            writeFork(out, base, bs, dataExtents[size_t(i)], plan.entries.at(i), false);
            writeFork(out, base, bs, resourceExtents[size_t(i)], plan.entries.at(i), true);
        }
        // Zeroes from the tail blocks up to the alternate header. The min keeps the start from
        // passing the alternate header when the tail block begins after it.
        const uint64_t tailStart = std::min<uint64_t>(uint64_t(tailFirst) * bs, plan.totalBytes - 1024);
        out.zero(base + tailStart, plan.totalBytes - 1024 - tailStart);
        // Without the alternate header, its 512 bytes are zeroed instead.
        if (plan.writeAlternateHeader)
            out.write(base + plan.totalBytes - 1024, header, 512);
        else
            out.zero(base + plan.totalBytes - 1024, 512);
        // The last 512 bytes of the volume stay zero.
        out.zero(base + plan.totalBytes - 512, 512);
        out.flush();
        // Flushing here lets the write error be reported. The destructor's flush could only drop
        // it.
        if (!out.ok())
            return fail(error, QStringLiteral("cannot write %1: %2").arg(filePath, file.errorString()));
    }
    file.close();

    // Reports where everything landed, so tests can read or poke at exact offsets.
    if (layoutOut) {
        Layout layout;
        auto toList = [](const Extents &list) {
            QList<QPair<uint32_t, uint32_t>> out;
            for (const auto &e : list)
                out.append(qMakePair(e.first, e.second));
            return out;
        };
        layout.volumeOffset = byteOffset;
        layout.blockSize = bs;
        layout.totalBlocks = totalBlocks;
        layout.volumeBytes = plan.totalBytes;
        layout.freeBlocks = totalBlocks - usedBlocks;
        layout.allocationExtents = toList(allocationExtents);
        layout.catalogExtents = toList(catalogExtents);
        layout.extentsExtents = toList(extentsExtents);
        layout.catalogNodeSize = plan.catalogNodeSize;
        layout.catalogNodes = catalog.totalNodes;
        layout.catalogLeafNodes = catalog.leafCount();
        layout.catalogDepth = catalog.depth();
        layout.catalogRootNode = catalog.rootNumber();
        layout.catalogFirstLeafNode = catalog.firstLeafNumber();
        layout.catalogLastLeafNode = catalog.firstLeafNumber() + catalog.leafCount() - 1;
        // What remains after the header, the map nodes and the leaves.
        layout.catalogIndexNodes = catalog.usedNodes() - 1 - catalog.mapNodes - catalog.leafCount();
        layout.catalogMapNodes = catalog.mapNodes;
        layout.extentsNodeSize = plan.extentsNodeSize;
        layout.extentsNodes = extents.totalNodes;
        layout.extentsRootNode = extents.rootNumber();
        layout.extentsDepth = extents.depth();
        layout.extentsLeafRecords = uint32_t(overflow.size());
        for (int i = 0; i < entryCount; ++i) {
            EntryLayout el;
            const int item = model.itemOfEntry[size_t(i)];
            if (item >= 0) {
                el.cnid = model.items[size_t(item)].cnid;
                el.parentId = model.items[size_t(item)].parentId;
                if (model.items[size_t(item)].role == Item::LinkData) {
                    // The same number that names the data item "iNode<n>", whether it comes from
                    // the entry or from the data's ID.
                    el.linkId = plan.entries.at(i).linkId ? plan.entries.at(i).linkId : el.cnid;
                    // The IDs of the entry's links, in the order the Link items were created.
                    for (const Item &link : model.items)
                        if (link.role == Item::Link && link.entry == i)
                            el.linkCnids.append(link.cnid);
                }
            }
            el.dataExtents = toList(dataExtents[size_t(i)]);
            el.resourceExtents = toList(resourceExtents[size_t(i)]);
            layout.entries.append(el);
        }
        *layoutOut = layout;
    }
    return true;
}

} // namespace hfsgen
