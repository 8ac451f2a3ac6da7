// What a mounted volume uses its bytes for now: its own structures, or a
// place in one fork of one of the files its catalog holds. Saving asks how
// many bytes of a listed file lie where the volume keeps something else:
// after a format its journal and B-trees lie over old files, and a live file
// may have taken the blocks of a deleted one whose record is still found.
//
// The map is kept as runs of bytes, not a bit per block, so a volume of
// millions of blocks costs what its files' extents cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class UsedBlockMap
{
public:
    // The claims, in any order; then Finish, once, before any question.
    // Bytes [firstByte, endByte) of the source hold a structure of the
    // volume (no file's data).
    void AddStructure(uint64_t firstByte, uint64_t endByte);
    // Bytes [firstByte, endByte) of the source hold the data or resource
    // fork of fileId from the fork's byte forkByte on.
    void AddFork(uint32_t fileId, bool resourceFork, uint64_t forkByte, uint64_t firstByte, uint64_t endByte);
    void Finish();

    // Of the bytes [firstByte, endByte), which a listed file's fork holds
    // from its byte forkByte on, those the volume uses for something else:
    // a structure, another file, or another place of this file's forks.
    // Where the volume's own record of fileId puts that very byte of that
    // very fork, the byte is the file's own (the live file, or an older copy
    // of its record).
    uint64_t ForeignBytes(uint32_t fileId, bool resourceFork, uint64_t forkByte, uint64_t firstByte,
                          uint64_t endByte) const;

    // Runs kept after Finish (neighbouring bytes of one use are one run).
    size_t RunCount() const { return m_runs.size(); }

private:
    enum class Use : uint8_t { Structure, DataFork, ResourceFork, Several };
    struct Run {
        uint64_t first = 0;
        uint64_t end = 0;
        // forkByte - first, modulo 2^64: the same for every byte of one
        // claim, so two claims of one place of one fork compare equal.
        uint64_t forkBase = 0;
        uint32_t fileId = 0;
        Use use = Use::Structure;
        bool sameClaim(const Run &other) const
        {
            return use == other.use && fileId == other.fileId && forkBase == other.forkBase;
        }
    };
    std::vector<Run> m_claims;   // until Finish
    std::vector<Run> m_runs;     // after it: sorted, disjoint
};
