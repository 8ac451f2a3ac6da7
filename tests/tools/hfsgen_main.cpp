// hfsgen: writes a generated HFS+ or HFSX volume for benchmarks and manual
// checks, or a fresh empty volume over an existing one (a "formatted" volume
// whose old catalog nodes further on survive).
#include "hfsgen.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

// Prints the option summary to standard error; main calls it for -h or --help (status 0) and for
// an unknown option, a string option without its value, a second output path or none at all
// (status 2).
void usage()
{
    std::fprintf(stderr,
        "usage: hfsgen OUT.img [options]\n"
        "  --size N[K|M|G]        volume size (default 64M; with --format-over, the file's size)\n"
        "  --files N              files (default 100)\n"
        "  --folders N            folders besides the root, in a tree (default 10)\n"
        "  --max-file-size N      largest data fork (default 256K; sizes are spread log-uniformly)\n"
        "  --block-size N         allocation block size, 512..65536 (default 4096)\n"
        "  --node-size N          catalog node size, 512..32768 (default 8192)\n"
        "  --extents-node-size N  extents-overflow node size (default 4096)\n"
        "  --catalog-fragments N  the catalog in N extents (> 8 gives overflow records)\n"
        "  --fragment-every N     split every Nth file that has 20 blocks or more (default 50)\n"
        "  --max-fragments N      into 9 to N extents, so its extents continue in the\n"
        "                         extents-overflow file (default 20); with a small\n"
        "                         --extents-node-size that tree grows deep\n"
        "  --spare-nodes N        empty nodes at the end of the catalog\n"
        "  --hfsx                 HFSX (case-sensitive) instead of HFS+\n"
        "  --seed N               seed of names, sizes, dates and contents (default 1)\n"
        "  --offset N             byte offset of the volume in the file (default 0)\n"
        "  --volume-name NAME     (default \"Untitled\")\n"
        "  --manifest FILE        write the manifest (tab-separated: kind, path, data size,\n"
        "                         resource size, create date, modify date, cnid, parent id)\n"
        "  --add PATH=FILE        also a file PATH (from the volume root) holding FILE's bytes\n"
        "  --add-pattern PATH=N   also a file PATH of N[K|M|G] pattern bytes\n"
        "  --link PATH=LINK       LINK a hard link to the added file PATH, as Linux's\n"
        "                         hfsplus driver makes them (the data go to the hidden\n"
        "                         folder's iNode file, PATH and LINK become links)\n"
        "  --format-over          write a fresh empty volume over OUT.img: only its header,\n"
        "                         bitmap, B-trees and last sectors are written\n");
}

// Blanks around the text are dropped and a K, M or G suffix in either case multiplies by 2^10,
// 2^20 or 2^30, so "256k" gives 262144. It returns false, leaving *out untouched, for an empty or
// non-numeric body such as "M" alone or "1.5M".
bool parseSize(const QString &text, uint64_t *out)
{
    QString t = text.trimmed().toUpper();
    uint64_t scale = 1;
    if (t.endsWith(QLatin1Char('K')))
        scale = 1ull << 10;
    else if (t.endsWith(QLatin1Char('M')))
        scale = 1ull << 20;
    else if (t.endsWith(QLatin1Char('G')))
        scale = 1ull << 30;
    // The suffix is chopped only when one was found, so a plain "4096" is parsed whole.
    if (scale != 1)
        t.chop(1);
    bool ok = false;
    const qulonglong v = t.toULongLong(&ok);
    if (!ok)
        return false;
    *out = v * scale;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();

    QString outPath, manifestPath;
    uint64_t size = 64ull << 20, offset = 0, maxFileSize = 256ull << 10;
    uint64_t files = 100, folders = 10, seed = 1, fragments = 1, spare = 0;
    uint64_t fragmentEvery = 50, maxFragments = 20;
    uint64_t blockSize = 4096, nodeSize = 8192, extentsNodeSize = 4096;
    bool hfsx = false, formatOver = false, sizeGiven = false;
    QString volumeName = QStringLiteral("Untitled");
    QList<hfsgen::Entry> added;

    // Options are read left to right and a repeated option overwrites the earlier value; only
    // --add, --add-pattern and --link accumulate, and --link needs its --add earlier on the line.
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        // Reads the number after the current option and steps i past it; a missing or unparsable
        // value ends the program with status 2 at once instead of returning to the loop.
        auto value = [&](uint64_t *out) {
            if (i + 1 >= args.size() || !parseSize(args.at(i + 1), out)) {
                std::fprintf(stderr, "hfsgen: %s needs a number\n", qPrintable(a));
                std::exit(2);
            }
            ++i;
        };
        // --size also sets sizeGiven, which --format-over needs in order to tell a chosen size
        // from the default. The string options below match only when a value follows; without one
        // they fall to the final else, print the usage and exit with status 2.
        if (a == QLatin1String("--size")) { value(&size); sizeGiven = true; }
        else if (a == QLatin1String("--files")) value(&files);
        else if (a == QLatin1String("--folders")) value(&folders);
        else if (a == QLatin1String("--max-file-size")) value(&maxFileSize);
        else if (a == QLatin1String("--block-size")) value(&blockSize);
        else if (a == QLatin1String("--node-size")) value(&nodeSize);
        else if (a == QLatin1String("--extents-node-size")) value(&extentsNodeSize);
        else if (a == QLatin1String("--catalog-fragments")) value(&fragments);
        else if (a == QLatin1String("--spare-nodes")) value(&spare);
        else if (a == QLatin1String("--fragment-every")) value(&fragmentEvery);
        else if (a == QLatin1String("--max-fragments")) value(&maxFragments);
        else if (a == QLatin1String("--seed")) value(&seed);
        else if (a == QLatin1String("--offset")) value(&offset);
        else if (a == QLatin1String("--hfsx")) hfsx = true;
        else if (a == QLatin1String("--format-over")) formatOver = true;
        else if (a == QLatin1String("--volume-name") && i + 1 < args.size()) volumeName = args.at(++i);
        else if (a == QLatin1String("--manifest") && i + 1 < args.size()) manifestPath = args.at(++i);
        else if ((a == QLatin1String("--add") || a == QLatin1String("--add-pattern")) && i + 1 < args.size()) {
            const QString addition = args.at(++i);
            // The last '=' splits, so PATH may hold '=' but FILE or SIZE may not; with no '=' at
            // all eq is -1 and the check below rejects it.
            const qsizetype eq = addition.lastIndexOf(QLatin1Char('='));
            hfsgen::Entry e;
            e.path = addition.left(eq);
            // Only absolute volume paths are taken: "x=f" and "=f" both fail here.
            bool ok = eq > 0 && e.path.startsWith(QLatin1Char('/'));
            if (ok && a == QLatin1String("--add")) {
                QFile local(addition.mid(eq + 1));
                ok = local.open(QIODevice::ReadOnly);
                e.data = local.readAll();
            } else if (ok) {
                ok = parseSize(addition.mid(eq + 1), &e.dataPatternSize);
                // Each pattern addition gets its own seed, 77 plus its position among the
                // additions, so two additions of equal size still differ byte for byte.
                e.patternSeed = uint32_t(added.size() + 77);
            }
            if (!ok) {
                std::fprintf(stderr, "hfsgen: %s %s: expected /PATH=%s\n", qPrintable(a), qPrintable(addition),
                             a == QLatin1String("--add") ? "FILE" : "SIZE");
                return 2;
            }
            added.append(e);
        }
        else if (a == QLatin1String("--link") && i + 1 < args.size()) {
            const QString link = args.at(++i);
            // Unlike --add, the first '=' splits here, so LINK may hold '=' but PATH may not.
            const qsizetype eq = link.indexOf(QLatin1Char('='));
            hfsgen::Entry *target = nullptr;
            // When several additions share the path, the last one becomes the target; the link is
            // stored on that entry, and WriteVolume turns it into a hard-linked file.
            for (hfsgen::Entry &e : added)
                if (eq > 0 && e.path == link.left(eq))
                    target = &e;
            if (!target || !link.mid(eq + 1).startsWith(QLatin1Char('/'))) {
                std::fprintf(stderr, "hfsgen: --link %s: expected /PATH=/LINK, PATH added before\n", qPrintable(link));
                return 2;
            }
            target->links.append(link.mid(eq + 1));
        }
        else if (a == QLatin1String("-h") || a == QLatin1String("--help")) { usage(); return 0; }
        else if (!a.startsWith(QLatin1String("--")) && outPath.isEmpty()) outPath = a;
        else { usage(); return 2; }
    }
    if (outPath.isEmpty()) {
        usage();
        return 2;
    }
    // fragmentEvery is a divisor below and maxFragments - 8 is the range passed to pick, so these
    // bounds keep every split count between 9 and maxFragments.
    if (fragmentEvery == 0 || maxFragments < 9 || maxFragments > 100000) {
        std::fprintf(stderr, "hfsgen: --fragment-every needs 1 or more, --max-fragments 9 to 100000\n");
        return 2;
    }
    if (formatOver && !added.isEmpty()) {
        std::fprintf(stderr, "hfsgen: --format-over writes no files\n");
        return 2;
    }

    hfsgen::VolumePlan plan;
    plan.hfsx = hfsx;
    plan.volumeName = volumeName;
    plan.blockSize = uint32_t(blockSize);
    plan.catalogNodeSize = uint32_t(nodeSize);
    plan.extentsNodeSize = uint32_t(extentsNodeSize);
    plan.catalogFragments = int(fragments);
    plan.catalogSpareNodes = uint32_t(spare);

    // The plan keeps no entries here, so WriteVolume writes only the metadata over the old image.
    // Without --size the volume fills the file past the offset, rounded down to whole 512-byte
    // sectors: a 1,000,000-byte file at offset 0 gives 999,936 bytes.
    if (formatOver) {
        const QFileInfo info(outPath);
        if (!info.exists()) {
            std::fprintf(stderr, "hfsgen: %s does not exist\n", qPrintable(outPath));
            return 1;
        }
        if (!sizeGiven) {
            if (uint64_t(info.size()) <= offset) {
                std::fprintf(stderr, "hfsgen: the offset lies beyond the file\n");
                return 1;
            }
            size = (uint64_t(info.size()) - offset) / 512 * 512;
        }
        plan.totalBytes = size;
    } else {
        plan.totalBytes = size;
        // All randomness comes from this one generator, drawn in a fixed order (folders, then
        // sizes, then the rest of each file), so the same options rebuild the same volume.
        std::mt19937_64 rng(seed);
        // Uniform in 0..n-1 by modulo, and 0 for n = 0 so the modulo never divides by zero.
        auto pick = [&rng](uint64_t n) { return n ? rng() % n : 0; };

        QStringList folderPaths;
        // Index 0 stands for the root: an empty string, so the paths of its children begin with
        // "/".
        folderPaths << QString();
        for (uint64_t f = 0; f < folders; ++f) {
            // A parent among the folders made so far, favouring recent ones,
            // so the tree grows both wide and deep.
            const uint64_t made = uint64_t(folderPaths.size());
            // Every third folder takes any earlier folder as parent; the others take one of the
            // last eight made. For f = 4 with five made, parent = 4 - pick(5), any of the five.
            const uint64_t parent = (f % 3 == 0) ? pick(made) : made - 1 - pick(std::min<uint64_t>(made, 8));
            // Zero-padding to five digits makes the names sort in creation order, since they share
            // a prefix and differ only in ASCII digits of equal width.
            const QString path = folderPaths.at(int(parent)) + QStringLiteral("/Folder %1").arg(f + 1, 5, 10, QLatin1Char('0'));
            hfsgen::Entry e;
            e.kind = hfsgen::Entry::Folder;
            e.path = path;
            // Folder dates fall between 3.4e9 and 3.6e9 HFS seconds; the modify date equals the
            // create date.
            e.createDate = uint32_t(3'400'000'000u + pick(200'000'000u));
            e.modifyDate = e.createDate;
            plan.entries.append(e);
            folderPaths << path;
        }

        // Log-uniform sizes; scaled down when they would fill more than 60 %
        // of the volume.
        std::vector<uint64_t> sizes(files);
        uint64_t total = 0;
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (uint64_t i = 0; i < files; ++i) {
            // Files 5, 102, 199 and so on get an empty data fork and add nothing to the total.
            if (i % 97 == 5) {
                sizes[i] = 0;
                continue;
            }
            // exp(u * ln M) lies between 1 and M, so with M = 256K about as many files fall
            // between 1 and 16 bytes as between 16K and 256K; M is at least 2 so the log is never
            // zero.
            const double v = std::exp(unit(rng) * std::log(double(std::max<uint64_t>(maxFileSize, 2))));
            sizes[i] = uint64_t(v);
            // One extra block per file allows for each fork being rounded up to whole blocks.
            total += sizes[i] + blockSize;
        }
        const double budget = double(size) * 0.6;
        // On a 64 MiB volume the budget is about 40.3 MB; a total of 80 MB gives a scale near 0.5,
        // applied to every size alike.
        const double scale = total > budget ? budget / double(total) : 1.0;
        static const char *const extensions[] = {".mp3", ".m4a", ".jpg", ".txt", ".bin", ".mov"};
        for (uint64_t i = 0; i < files; ++i) {
            hfsgen::Entry e;
            // Any folder, the root included, can receive each file.
            const QString folder = folderPaths.at(int(pick(uint64_t(folderPaths.size()))));
            QString name = QStringLiteral("File %1").arg(i + 1, 6, 10, QLatin1Char('0'));
            // Files 3, 14, 25 and so on get a decomposed "Café " prefix; the lower-case rule is
            // tried only when that one did not apply, mixing "file " names with "File " ones,
            // which HFS+ orders case-insensitively and HFSX by code unit.
            if (i % 11 == 3)
                name = hfsgen::DecomposedName(QStringLiteral("Caf\u00e9 ")) + name;   // as a Mac stores it
            else if (i % 13 == 4)
                name = name.toLower();
            e.path = folder + QLatin1Char('/') + name + QLatin1String(extensions[i % 6]);
            e.dataPatternSize = uint64_t(double(sizes[i]) * scale);
            // Seeds differ per file and per --seed value, so no two generated forks share their
            // contents.
            e.patternSeed = uint32_t(seed * 1000003u + i);
            // Files 7, 17, 27 and so on get a resource fork of 256 to 4351 pattern bytes.
            if (i % 10 == 7)
                e.resourcePatternSize = 256 + pick(4096);
            // With the default 50, files 9, 59, 109 and so on are split; 9 % fragmentEvery keeps
            // this working for small values (4 gives files 1, 5, 9, ...). Only forks of 20 blocks
            // or more are split, into 9 to maxFragments extents, beyond the eight a catalog record
            // holds.
            if (i % fragmentEvery == 9 % fragmentEvery && e.dataPatternSize >= 20 * blockSize)
                e.dataFragments = 9 + int(pick(maxFragments - 8));
            // The modify date lies up to 10 million seconds after the create date.
            e.createDate = uint32_t(3'400'000'000u + pick(300'000'000u));
            e.modifyDate = e.createDate + uint32_t(pick(10'000'000u));
            // Eight bytes, type then creator; the header pads Finder information to 16 bytes with
            // zeros.
            e.finderInfo = QByteArray("TYPECREA", 8);
            plan.entries.append(e);
        }
        // The added entries come last, so their automatically assigned catalog IDs follow the
        // generated ones.
        plan.entries += added;
    }

    // The timer covers only WriteVolume, not the plan's generation or the manifest.
    QElapsedTimer timer;
    timer.start();
    hfsgen::Layout layout;
    QString error;
    if (!hfsgen::WriteVolume(plan, outPath, offset, &layout, &error)) {
        std::fprintf(stderr, "hfsgen: %s\n", qPrintable(error));
        return 1;
    }
    const qint64 ms = timer.elapsed();
    if (!manifestPath.isEmpty()) {
        QFile m(manifestPath);
        if (!m.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || m.write(hfsgen::ManifestText(hfsgen::Manifest(plan))) < 0) {
            std::fprintf(stderr, "hfsgen: cannot write %s\n", qPrintable(manifestPath));
            return 1;
        }
    }
    std::printf("%s: %s volume of %llu bytes at offset %llu, %u blocks of %u (%u free)\n",
                qPrintable(outPath), hfsx ? "HFSX" : "HFS+", qulonglong(layout.volumeBytes),
                qulonglong(layout.volumeOffset), layout.totalBlocks, layout.blockSize, layout.freeBlocks);
    std::printf("catalog: %u nodes of %u, %u leaves, depth %u, %d extents; extents tree: %u records, "
                "%u nodes of %u, depth %u\n",
                layout.catalogNodes, layout.catalogNodeSize, layout.catalogLeafNodes, layout.catalogDepth,
                int(layout.catalogExtents.size()), layout.extentsLeafRecords, layout.extentsNodes,
                layout.extentsNodeSize, layout.extentsDepth);
    std::printf("%d entries written in %lld ms\n", int(plan.entries.size()), static_cast<long long>(ms));
    return 0;
}
