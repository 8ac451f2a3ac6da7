#include "hfs/itunesdb.h"

#include "media/bigendian.h"
#include "media/byteview.h"
#include "media/mediaglobals.h"

#include <QFile>
#include <QHash>
#include <QMutexLocker>
#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

// The fields the walk reads from each record (the database header's length
// at 4; a section's length at 4 and type at 12; a list's length at 4 and
// count at 8; a track's length at 4 and string count at 12; an album entry's
// length at 4 and record count at 12; a string record's total length at 8 and
// type at 12). A length shorter than these would keep the walk in place.
constexpr uint64_t DatabaseHeaderFields = 8;
constexpr uint64_t SectionHeaderFields = 16;
constexpr uint64_t ListHeaderFields = 12;
constexpr uint64_t TrackHeaderFields = 16;
constexpr uint64_t EntryHeaderFields = 16;
constexpr uint64_t EntryRecordFields = 12;
constexpr uint64_t StringRecordFields = 16;
// A string record's text: its byte length at 28, the UTF-16 units from 40,
// at most 512 bytes of them.
constexpr uint64_t StringLengthField = 28;
constexpr uint64_t StringText = 40;
constexpr uint64_t StringTextMaxBytes = 512;

enum : uint32_t {
    SectionTrackList = 1,
    SectionAlbumList = 4,
    StringTitle = 1,
    StringLocation = 2,
};

std::u16string reversedUnits(const QString &text)
{
    std::u16string units(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size()));
    std::reverse(units.begin(), units.end());
    return units;
}

// The file items and the names the walk has given them so far, with an index
// for "the first file, in list order, whose name ends with this text". Every
// name a file can bear (its own, and each one the walk will give) is known
// before the first look-up: reversed and sorted, the names that end with a
// text are one run of that order, and a tree over it gives the lowest
// position bearing any of them. A look-up or a rename costs a logarithm,
// whatever the names share.
class NameIndex
{
public:
    NameIndex(const QList<TREEITEM *> &items, const std::vector<QString> &later)
    {
        std::vector<QString> names;
        for (TREEITEM *item : items) {
            if (item->info.kind != ItemKindFile)
                continue;
            m_items.push_back(item);
            names.push_back(TreeItemName(item));
        }
        for (const QString &name : names)
            m_keys.push_back(reversedUnits(name));
        for (const QString &name : later)
            m_keys.push_back(reversedUnits(name));
        std::sort(m_keys.begin(), m_keys.end());
        m_keys.erase(std::unique(m_keys.begin(), m_keys.end()), m_keys.end());
        m_holders.resize(m_keys.size());
        m_tree.assign(m_keys.size() * 2, None);
        m_keyOf.resize(names.size());
        for (size_t at = 0; at < names.size(); ++at) {
            m_keyOf[at] = keyOf(names[at]);
            m_holders[m_keyOf[at]].insert(qsizetype(at));
        }
        for (size_t k = 0; k < m_keys.size(); ++k)
            m_tree[m_keys.size() + k] = lowest(k);
        for (size_t k = m_keys.size(); k-- > 1;)
            m_tree[k] = std::min(m_tree[2 * k], m_tree[2 * k + 1]);
    }

    // The position of the first file whose name ends with text; -1 when none.
    // An empty text names no file.
    qsizetype firstEndingWith(const QString &text)
    {
        if (text.isEmpty() || m_keys.empty())
            return -1;
        const std::u16string tail = reversedUnits(text);
        const auto from = std::lower_bound(m_keys.begin(), m_keys.end(), tail, [&](const auto &a, const auto &b) {
            ++m_looked;
            return a < b;
        });
        const auto to = std::partition_point(from, m_keys.end(), [&](const std::u16string &key) {
            ++m_looked;
            return key.compare(0, tail.size(), tail) == 0;
        });
        qsizetype best = None;
        // The tree's leaves hold the lowest position bearing each name.
        for (size_t l = size_t(from - m_keys.begin()) + m_keys.size(), r = size_t(to - m_keys.begin()) + m_keys.size();
             l < r; l /= 2, r /= 2) {
            if (l & 1)
                best = std::min(best, m_tree[l++]);
            if (r & 1)
                best = std::min(best, m_tree[--r]);
        }
        return best == None ? -1 : best;
    }

    void rename(qsizetype at, const QString &name)
    {
        const size_t old = m_keyOf[size_t(at)];
        const size_t now = keyOf(name);
        m_holders[old].erase(at);
        update(old);
        m_holders[now].insert(at);
        update(now);
        m_keyOf[size_t(at)] = now;
    }

    TREEITEM *item(qsizetype at) const { return m_items[size_t(at)]; }
    // Names compared by the look-ups so far.
    uint64_t looked() const { return m_looked; }

private:
    static constexpr qsizetype None = std::numeric_limits<qsizetype>::max();

    size_t keyOf(const QString &name) const
    {
        return size_t(std::lower_bound(m_keys.begin(), m_keys.end(), reversedUnits(name)) - m_keys.begin());
    }
    qsizetype lowest(size_t key) const { return m_holders[key].empty() ? None : *m_holders[key].begin(); }
    void update(size_t key)
    {
        size_t node = key + m_keys.size();
        m_tree[node] = lowest(key);
        for (node /= 2; node > 0; node /= 2)
            m_tree[node] = std::min(m_tree[2 * node], m_tree[2 * node + 1]);
    }

    std::vector<TREEITEM *> m_items;
    std::vector<std::u16string> m_keys;          // every name, reversed, sorted, once each
    std::vector<std::set<qsizetype>> m_holders;  // per name: the positions bearing it
    std::vector<qsizetype> m_tree;               // lowest positions, over the names' order
    std::vector<size_t> m_keyOf;                 // per position: its name now
    uint64_t m_looked = 0;
};

class TitleWalk
{
public:
    TitleWalk(const QByteArray &database, bool hostIsBigEndian, const QList<TREEITEM *> &items)
        : m_view(database), m_hostIsBigEndian(hostIsBigEndian),
          // The file's numbers are little-endian, read as a host of the order
          // named reads them (turning them round when it is big-endian):
          // little-endian when that is this host's order, else big-endian.
          m_bigEndianNumbers(hostIsBigEndian != (Q_BYTE_ORDER == Q_BIG_ENDIAN)), m_items(items)
    {
    }

    void run();
    // Gives the names the walk asked for, in its order.
    void applyRenames();

    const QList<ITunesRename> &renames() const { return m_order; }
    uint64_t recordsRead() const { return m_records; }
    uint64_t namesLooked() const { return m_looked; }

private:
    // A record of at least `fields` bytes at `at`, with its 32-bit field at
    // `lengthAt` (a header or total length) no shorter than them: false ends
    // the walk.
    bool record(uint64_t at, uint64_t fields, uint64_t lengthAt, uint64_t &length);
    uint32_t number(uint64_t at) const;
    QString text(uint64_t at, uint64_t bytes) const;
    bool ApplyITunesTrackName(uint64_t listHeader);
    void renameFromLocation(const QString &location, const QString &title);

    ByteView m_view;
    bool m_hostIsBigEndian;
    bool m_bigEndianNumbers;
    const QList<TREEITEM *> &m_items;
    uint64_t m_records = 0;
    // What the track list asks, in its order: the file whose name ends with
    // the text is to be named the name.
    struct Request {
        QString text;
        QString name;
    };
    std::vector<Request> m_requests;
    uint64_t m_looked = 0;
    // Each renamed item once, at its latest name, in the order first renamed.
    QList<ITunesRename> m_order;
    QHash<TREEITEM *, qsizetype> m_orderOf;
};

uint32_t TitleWalk::number(uint64_t at) const
{
    uint32_t value = 0;
    m_view.get32(at, m_bigEndianNumbers, value);
    return value;
}

QString TitleWalk::text(uint64_t at, uint64_t bytes) const
{
    std::vector<char16_t> units(size_t(bytes / 2));
    if (units.empty() || !m_view.copy(at, units.data(), units.size() * 2))
        return QString();
    if (m_hostIsBigEndian)
        SwapBytePairs(units.data(), units.size() * 2);
    return QString::fromUtf16(units.data(), qsizetype(units.size()));
}

bool TitleWalk::record(uint64_t at, uint64_t fields, uint64_t lengthAt, uint64_t &length)
{
    if (!m_view.has(at, fields))
        return false;
    ++m_records;
    length = number(at + lengthAt);
    return length >= fields;
}

void TitleWalk::run()
{
    if (m_view.size() <= ITunesDBIgnoredBytes)
        return;
    uint64_t headerLength = 0;
    if (!record(0, DatabaseHeaderFields, 4, headerLength))
        return;
    const uint64_t first = headerLength;
    uint64_t sectionLength = 0;
    if (!record(first, SectionHeaderFields, 4, sectionLength))
        return;
    const uint32_t type = number(first + 12);
    uint64_t at = first + sectionLength;
    if (type == SectionTrackList) {
        ApplyITunesTrackName(at);
        return;
    }
    if (type != SectionAlbumList)
        return;

    // An album list first: its entries and their records are passed over to
    // the section that follows it.
    uint64_t listLength = 0;
    if (!record(at, ListHeaderFields, 4, listLength))
        return;
    const uint32_t entries = number(at + 8);
    at += listLength;
    for (uint32_t e = 0; e < entries; ++e) {
        uint64_t entryLength = 0;
        if (!record(at, EntryHeaderFields, 4, entryLength))
            return;
        const uint32_t records = number(at + 12);
        at += entryLength;
        for (uint32_t r = 0; r < records; ++r) {
            uint64_t total = 0;
            if (!record(at, EntryRecordFields, 8, total))
                return;
            at += total;
        }
    }
    if (!record(at, SectionHeaderFields, 4, sectionLength))
        return;
    if (number(at + 12) == SectionTrackList)
        ApplyITunesTrackName(at + sectionLength);
}

bool TitleWalk::ApplyITunesTrackName(uint64_t listHeader)
{
    uint64_t listLength = 0;
    if (!record(listHeader, ListHeaderFields, 4, listLength))
        return false;
    const uint32_t tracks = number(listHeader + 8);
    uint64_t at = listHeader + listLength;
    for (uint32_t t = 0; t < tracks; ++t) {
        uint64_t trackLength = 0;
        if (!record(at, TrackHeaderFields, 4, trackLength))
            return false;
        const uint32_t strings = number(at + 12);
        at += trackLength;
        QString title;
        for (uint32_t s = 0; s < strings; ++s) {
            uint64_t total = 0;
            if (!record(at, StringRecordFields, 8, total))
                return false;
            const uint32_t type = number(at + 12);
            if (type == StringTitle || type == StringLocation) {
                if (!m_view.has(at, StringText))
                    return false;
                const uint64_t bytes = qMin<uint64_t>(number(at + StringLengthField), StringTextMaxBytes) & ~uint64_t(1);
                if (!m_view.has(at + StringText, bytes))
                    return false;
                const QString string = text(at + StringText, bytes);
                if (type == StringTitle) {
                    // A zero unit ends a name here: a title is taken up to it.
                    const qsizetype zero = string.indexOf(QChar(0));
                    title = zero < 0 ? string : string.left(zero);
                } else {
                    renameFromLocation(string, title);
                }
            }
            at += total;
        }
    }
    return true;
}

void TitleWalk::renameFromLocation(const QString &location, const QString &title)
{
    // An empty title is no title.
    if (title.isEmpty())
        return;
    const QString component = location.mid(location.lastIndexOf(QLatin1Char(':')) + 1);
    if (component.isEmpty())
        return;
    const qsizetype dot = component.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : component.mid(dot);
    m_requests.push_back({component, (title + extension).left(TreeItemNameUnits - 1)});
}

void TitleWalk::applyRenames()
{
    std::vector<QString> later;
    later.reserve(m_requests.size());
    for (const Request &r : m_requests)
        later.push_back(r.name);
    NameIndex names(m_items, later);
    for (const Request &r : m_requests) {
        const qsizetype at = names.firstEndingWith(r.text);
        if (at < 0)
            continue;
        names.rename(at, r.name);
        TREEITEM *item = names.item(at);
        const auto seen = m_orderOf.constFind(item);
        if (seen != m_orderOf.cend()) {
            m_order[*seen].name = r.name;
        } else {
            m_orderOf.insert(item, m_order.size());
            m_order.append({item, r.name});
        }
    }
    m_looked = names.looked();
}

} // namespace

QList<ITunesRename> ITunesTrackRenames(const QByteArray &database, bool hostIsBigEndian,
                                       const QList<TREEITEM *> &items, uint64_t *recordsRead, uint64_t *namesLooked)
{
    TitleWalk walk(database, hostIsBigEndian, items);
    walk.run();
    walk.applyRenames();
    if (recordsRead)
        *recordsRead = walk.recordsRead();
    if (namesLooked)
        *namesLooked = walk.namesLooked();
    return walk.renames();
}

void ApplyITunesRenames(const QList<ITunesRename> &renames)
{
    QMutexLocker lock(&ResultListLock);
    for (const ITunesRename &r : renames) {
        const qsizetype units = qMin<qsizetype>(r.name.size(), TreeItemNameUnits - 1);
        std::memset(r.item->name, 0, sizeof r.item->name);
        std::memcpy(r.item->name, r.name.utf16(), size_t(units) * sizeof(char16_t));
    }
}

QList<TREEITEM *> RenameFromITunesDB(const QString &path)
{
    QList<TREEITEM *> renamed;
    if (path.isEmpty())
        return renamed;
    QFile file(path);
    if (file.size() <= 0)
        return renamed;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        file.close();
        const QList<ITunesRename> renames = ITunesTrackRenames(bytes, HostIsBigEndian != 0, ResultItemSnapshot());
        ApplyITunesRenames(renames);
        for (const ITunesRename &r : renames)
            renamed.append(r.item);
    }
    QFile::remove(path);
    return renamed;
}
