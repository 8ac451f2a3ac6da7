// The folder tree plan against a literal, quadratic reading of the tree
// build: breadth first from the root, then lost-folder sweeps repeated until
// one places nothing. Random folder lists with orphans, chains of orphans in
// either order, self-parents and cycles must give the same steps in the
// same order.

#include "hfs/foldertreeplan.h"
#include "media/resultitems.h"

#include <QtTest>
#include <algorithm>
#include <random>

using Step = FOLDERTREESTEP;

// Builds the plan literally: each step searches the placed list from the start, so the cost is
// quadratic.
static std::vector<Step> referencePlan(const std::vector<FOLDERNODE> &folders)
{
    std::vector<Step> plan;
    // The placed list doubles as the breadth-first queue: h walks through it while place() appends
    // to it.
    std::vector<uint32_t> placed{RootFolderId};
    auto isPlaced = [&](uint32_t id) { return std::find(placed.begin(), placed.end(), id) != placed.end(); };
    // A parent that is listed but never placed (a self-parent or a cycle) is not collected, so it
    // never becomes a missing parent.
    auto collected = [&](uint32_t id) {
        return std::any_of(folders.begin(), folders.end(), [&](const FOLDERNODE &f) { return f.folderId == id; });
    };
    auto place = [&](uint32_t i, uint32_t parent) {
        plan.push_back(Step{Step::Folder, i, folders[i].folderId, parent});
        placed.push_back(folders[i].folderId);
    };
    // placed.size() is read again on each pass, so folders placed here are visited in turn, their
    // children in list order.
    for (size_t h = 0; h < placed.size(); ++h) {
        const uint32_t current = placed[h];
        for (uint32_t i = 0; i < folders.size(); ++i)
            if (folders[i].parentId == current && !isPlaced(folders[i].folderId))
                place(i, current);
    }
    plan.push_back(Step{Step::EndOfBreadthFirst, 0, 0, 0});
    bool lostMade = false;
    for (;;) {
        // Every sweep adds a step, including the last one, which places nothing, so the plan
        // always ends with a Sweep.
        plan.push_back(Step{Step::Sweep, 0, 0, 0});
        bool any = false;
        for (uint32_t i = 0; i < folders.size(); ++i) {
            const FOLDERNODE &f = folders[i];
            // The root's own record, added by some random lists, is never placed again.
            if (f.folderId == RootFolderId || isPlaced(f.folderId))
                continue;
            // A parent placed earlier in the same sweep counts, so a child listed after its parent
            // goes in the same sweep, while one listed before waits for the next sweep.
            if (isPlaced(f.parentId)) {
                place(i, f.parentId);
                any = true;
            } else if (!collected(f.parentId)) {
                // The lost-folders folder is made only once, under the root, at the first missing
                // parent.
                if (!lostMade) {
                    plan.push_back(Step{Step::LostFolders, 0, LostFoldersId, RootFolderId});
                    placed.push_back(LostFoldersId);
                    lostMade = true;
                }
                plan.push_back(Step{Step::MissingParent, 0, f.parentId, LostFoldersId});
                // The missing parent is marked as placed, so the next folder with the same parent
                // (11 under 77) attaches without a second MissingParent step.
                placed.push_back(f.parentId);
                place(i, f.parentId);
                any = true;
            }
        }
        // Self-parents and cycles stay unplaced, since their parents are collected but never
        // placed, so the sweeps stop.
        if (!any)
            break;
    }
    return plan;
}

static QString describe(const std::vector<Step> &plan)
{
    QStringList out;
    for (const Step &s : plan)
        out << QStringLiteral("%1:%2:%3").arg(int(s.kind)).arg(s.id).arg(s.parentId);
    return out.join(QLatin1Char(' '));
}

class TestFolderTree : public QObject
{
    Q_OBJECT
private slots:
    void missingParentShared();
    void randomLists();
};

void TestFolderTree::missingParentShared()
{
    // Two folders with the missing parent 77, an orphan of an orphan listed
    // before its parent, a self-parent and a two-folder cycle.
    const std::vector<FOLDERNODE> folders{
        {30, 31, 0, "Grandchild"}, {20, 2, 0, "Music"}, {10, 77, 0, "A"}, {11, 77, 0, "B"},
        {31, 10, 0, "Child"},      {40, 40, 0, "Self"}, {50, 51, 0, "C1"}, {51, 50, 0, "C2"},
    };
    // The self-parent 40 and the cycle 50/51 get no step at all.
    const std::vector<Step> expected{
        {Step::Folder, 1, 20, 2},
        {Step::EndOfBreadthFirst, 0, 0, 0},
        {Step::Sweep, 0, 0, 0},
        {Step::LostFolders, 0, LostFoldersId, 2},
        {Step::MissingParent, 0, 77, LostFoldersId},
        {Step::Folder, 2, 10, 77},
        {Step::Folder, 3, 11, 77},
        {Step::Folder, 4, 31, 10},
        {Step::Sweep, 0, 0, 0},
        {Step::Folder, 0, 30, 31},   // listed before its parent: one sweep later
        {Step::Sweep, 0, 0, 0},
    };
    const std::vector<Step> plan = PlanFolderTree(folders);
    QCOMPARE(describe(plan), describe(expected));
    QVERIFY(plan == expected);
    QVERIFY(plan == referencePlan(folders));
}

void TestFolderTree::randomLists()
{
    // A fixed seed makes a failing round reproducible.
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        // Each round has 0 to 39 distinct IDs drawn from 3 to 122.
        const int count = int(random() % 40);
        std::vector<uint32_t> ids;
        while (int(ids.size()) < count) {
            const uint32_t id = 3 + random() % 120;
            if (std::find(ids.begin(), ids.end(), id) == ids.end())
                ids.push_back(id);
        }
        std::vector<FOLDERNODE> folders;
        for (uint32_t id : ids) {
            FOLDERNODE f;
            f.folderId = id;
            switch (random() % 6) {
            case 0: f.parentId = RootFolderId; break;
            // A random parent is often not in the list, which exercises the missing-parent path.
            case 1: f.parentId = 3 + random() % 120; break;   // often missing
            case 2: f.parentId = id; break;
            // Three cases in six pick a listed ID as the parent, which can form chains and cycles.
            default: f.parentId = ids[random() % ids.size()]; break;
            }
            folders.push_back(f);
        }
        if (random() % 4 == 0)
            folders.push_back(FOLDERNODE{RootFolderId, 1, 0, QString()});   // the root's own record
        // Shuffling puts children before their parents in some rounds.
        std::shuffle(folders.begin(), folders.end(), random);
        const std::vector<Step> plan = PlanFolderTree(folders);
        const std::vector<Step> reference = referencePlan(folders);
        if (!(plan == reference))
            QFAIL(qPrintable(QStringLiteral("round %1\n%2\n%3").arg(round).arg(describe(plan), describe(reference))));
    }
}

QTEST_GUILESS_MAIN(TestFolderTree)
#include "tst_foldertree.moc"
