/*
 * Collects claims on byte ranges of the source, then Finish sorts them and sweeps them into
 * sorted, disjoint runs, each owned by a structure, by one place of one fork of one file, or by
 * Several. ForeignBytes then answers range questions against those runs with a binary search.
 * Every claim must come before Finish, which frees the claim list, and every question after it.
 */
#include "hfs/usedblockmap.h"

#include <algorithm>

void UsedBlockMap::AddStructure(uint64_t firstByte, uint64_t endByte)
{
    if (firstByte >= endByte)
        return;
    Run run;
    run.first = firstByte;
    run.end = endByte;
    m_claims.push_back(run);
}

void UsedBlockMap::AddFork(uint32_t fileId, bool resourceFork, uint64_t forkByte, uint64_t firstByte,
                           uint64_t endByte)
{
    if (firstByte >= endByte)
        return;
    Run run;
    run.first = firstByte;
    run.end = endByte;
    // Only ever compared for equality, so a wrap modulo 2^64 when forkByte is below firstByte
    // still leaves every claim of one fork place equal.
    run.forkBase = forkByte - firstByte;
    run.fileId = fileId;
    run.use = resourceFork ? Use::ResourceFork : Use::DataFork;
    m_claims.push_back(run);
}

void UsedBlockMap::Finish()
{
    // Example: a structure [0,100) and a fork claim A [50,150) give structure [0,50), since A's
    // start caps the piece, then A [50,100), where the file's claim wins over the structure, then
    // A [100,150), which emit joins onto the run before, leaving two runs.
    std::sort(m_claims.begin(), m_claims.end(), [](const Run &a, const Run &b) { return a.first < b.first; });
    m_runs.clear();
    m_runs.reserve(m_claims.size());

    // A sweep over the claims in byte order. A sound volume's claims do not
    // overlap, but for its journal, which is a structure and a file of the
    // catalog at once: there the file's claim stands. Bytes that two
    // different claims of files name are no one's own.
    std::vector<Run> active;
    size_t next = 0;
    uint64_t at = 0;
    auto emit = [this](uint64_t first, uint64_t end, const Run &use) {
        // Joining a piece onto the last run when it continues it with the same owner keeps runs
        // maximal, which is what RunCount reports.
        if (!m_runs.empty() && m_runs.back().end == first && m_runs.back().sameClaim(use)) {
            m_runs.back().end = end;
            return;
        }
        Run run = use;
        run.first = first;
        run.end = end;
        m_runs.push_back(run);
    };
    while (next < m_claims.size() || !active.empty()) {
        if (active.empty()) {
            // A claim that overlaps none is the usual case.
            const Run &claim = m_claims[next];
            // The fast path is taken only when the following claim starts at or after this one's
            // end. Claims sharing a start byte go to the sweep, because the sort leaves their
            // order open.
            if (next + 1 == m_claims.size() || m_claims[next + 1].first >= claim.end) {
                emit(claim.first, claim.end, claim);
                ++next;
                continue;
            }
            at = claim.first;
        }
        while (next < m_claims.size() && m_claims[next].first == at)
            active.push_back(m_claims[next++]);
        uint64_t end = UINT64_MAX;
        for (const Run &claim : active)
            end = std::min(end, claim.end);
        // Capping the piece at the next claim's start means no claim ever joins partway through a
        // piece.
        if (next < m_claims.size())
            end = std::min(end, m_claims[next].first);

        const Run *file = nullptr;
        bool several = false;
        for (const Run &claim : active) {
            if (claim.use == Use::Structure)
                continue;
            if (file && !file->sameClaim(claim))
                several = true;
            file = file ? file : &claim;
        }
        // A default Run is a structure, which is what a piece covered only by structure claims
        // gets.
        Run use;
        if (several)
            use.use = Use::Several;
        else if (file)
            use = *file;
        emit(at, end, use);

        at = end;
        // When no claim remains active, the loop resumes at the next claim, and the gap before it
        // gets no run.
        active.erase(std::remove_if(active.begin(), active.end(), [at](const Run &c) { return c.end <= at; }),
                     active.end());
    }
    m_claims.clear();
    m_claims.shrink_to_fit();
    m_runs.shrink_to_fit();
}

uint64_t UsedBlockMap::ForeignBytes(uint32_t fileId, bool resourceFork, uint64_t forkByte, uint64_t firstByte,
                                    uint64_t endByte) const
{
    if (firstByte >= endByte)
        return 0;
    const Use own = resourceFork ? Use::ResourceFork : Use::DataFork;
    const uint64_t ownBase = forkByte - firstByte;
    // The runs are disjoint and sorted, so their ends rise too. This finds the first run that ends
    // past firstByte.
    auto it = std::partition_point(m_runs.begin(), m_runs.end(), [firstByte](const Run &r) { return r.end <= firstByte; });
    uint64_t foreign = 0;
    // Bytes that no run covers are not counted. A Several run counts as foreign even for the file
    // whose claim it holds.
    for (; it != m_runs.end() && it->first < endByte; ++it) {
        if (it->use == own && it->fileId == fileId && it->forkBase == ownBase)
            continue;
        foreign += std::min(endByte, it->end) - std::max(firstByte, it->first);
    }
    return foreign;
}
