// mzbench: runs the engines headless over a file or a device and prints what
// they found, then "figure:" lines with counts, bytes, seconds and rates.

#include "bench/benchcommand.h"

#include "hfs/hfsglobals.h"
#include "media/driveinfo.h"
#include "media/hfsdate.h"
#include "media/mediaglobals.h"
#include "media/resultitems.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutexLocker>
#include <QTextStream>
#include <cstdio>
#include <vector>

static std::vector<BenchCommand> &commands()
{
    static std::vector<BenchCommand> list;
    return list;
}

BenchCommandRegistration::BenchCommandRegistration(const BenchCommand &command)
{
    commands().push_back(command);
}

void PrintFigure(const QString &name, double value, const QString &unit)
{
    std::printf("figure: %s %.3f %s\n", qPrintable(name), value, qPrintable(unit));
}

void PrintFigure(const QString &name, uint64_t value, const QString &unit)
{
    std::printf("figure: %s %llu %s\n", qPrintable(name), (unsigned long long)value, qPrintable(unit));
}

QString HfsDateIso(uint32_t seconds, HfsClock clock)
{
    if (!seconds)
        return QStringLiteral("-");
    DATEFIELDS d;
    HfsDateToLocalFields(&d, seconds, clock);
    return QString::asprintf("%04u-%02u-%02uT%02u:%02u:%02u", d.year, d.month, d.day, d.hour,
                             d.minute, d.second);
}

void PrintResultItems()
{
    QMutexLocker lock(&ResultListLock);
    // Folder items by ID, for the paths. The first folder with an ID wins,
    // the way the tree places them.
    QHash<uint32_t, const TREEITEM *> folders;
    for (const TREEITEM *item : ResultItemList)
        if (item->info.kind == ItemKindFolder && !folders.contains(item->info.itemId))
            folders.insert(item->info.itemId, item);

    auto pathOf = [&](const TREEITEM *item) {
        QStringList parts{TreeItemName(item)};
        const TREEITEM *at = item;
        for (int depth = 0; depth < 4096 && at->info.itemId != RootFolderId; ++depth) {
            const TREEITEM *parent = folders.value(at->info.parentId);
            if (!parent || parent == at)
                break;
            if (parent->info.itemId == RootFolderId)
                break;
            parts.prepend(TreeItemName(parent));
            at = parent;
        }
        return parts.join(QLatin1Char('/'));
    };

    // Dates in local time, as the result window lists them.
    const HfsClock clock = CatalogDateClock(PlainHfsVolume != 0);
    QTextStream out(stdout);
    for (const TREEITEM *item : ResultItemList) {
        const ITEMINFO &i = item->info;
        out << (i.kind == ItemKindFolder ? "folder" : "file") << '\t' << pathOf(item) << '\t'
            << i.dataSize << '\t' << i.resourceSize << '\t' << HfsDateIso(i.modificationDate, clock) << '\t'
            << HfsDateIso(i.creationDate, clock) << '\t'
            << (RawListing && i.kind == ItemKindFile ? QString::number(i.startSector) : QStringLiteral("-"))
            << '\n';
    }
}

QString TakeOption(QStringList &args, const QString &name, const QString &fallback)
{
    const qsizetype at = args.indexOf(name);
    if (at < 0 || at + 1 >= args.size())
        return fallback;
    const QString value = args.at(at + 1);
    args.remove(at, 2);
    return value;
}

bool TakeFlag(QStringList &args, const QString &name)
{
    return args.removeAll(name) > 0;
}

// What a command listed lives until the program ends; it is freed before,
// so that a run under the leak checker reports only what was lost.
static void FreeListing()
{
    ClearResultItemList();
    FreeDriveList();
    FreeRetiredDriveRecords();
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    HostIsBigEndian = Q_BYTE_ORDER == Q_BIG_ENDIAN ? 1 : 0;
    QStringList args = app.arguments().mid(1);
    if (!args.isEmpty()) {
        const QString name = args.takeFirst();
        for (const BenchCommand &command : commands())
            if (name == QLatin1String(command.name)) {
                const int status = command.run(args);
                FreeListing();
                return status;
            }
        std::fprintf(stderr, "mzbench: no subcommand \"%s\"\n", qPrintable(name));
    }
    std::fprintf(stderr, "usage: mzbench SUBCOMMAND ...\n");
    for (const BenchCommand &command : commands())
        std::fprintf(stderr, "  mzbench %s %s\n", command.name, command.usage);
    return 2;
}
