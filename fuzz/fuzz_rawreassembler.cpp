// The raw-file reassembler fed a source image whose cluster geometry,
// header offset, claimed range and budget come from the input's first
// bytes. The source is handed over as a memory file, as a card would be.
//
// Input: [0] geometry (low two bits: unknown, 4, 16 or 32 KiB clusters),
// [1] data offset in sectors, [2] header offset in sectors, [3] claimed
// length in KiB (0: nothing claimed), [4..5] claimed start in sectors,
// [6] extra runs of the budget, [7] bytes and reaches of the budget; the
// source follows.
//
// What is offered must be whole pieces of the source that overlap neither
// each other nor what was claimed, read back and judge as a whole file; the
// budget holds; and a second search of the same source through the sector
// map kept by the first answers the same when no read was refused.

#include "RawFile/crawreassembler.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
constexpr size_t PREFIX = 8;
constexpr int64_t KIB = 1024;
constexpr int64_t MIB = 1024 * KIB;

// One memory file for the whole run, rewritten for every input.
struct SMemoryFile
{
    int fd = -1;
    char aPath[64] = {};
    SMemoryFile()
    {
        fd = ::memfd_create("fuzz-rawreassembler", MFD_CLOEXEC);
        if (fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        std::snprintf(aPath, sizeof aPath, "/proc/self/fd/%d", fd);
    }
    void mfWrite(const uint8_t *p, int64_t i64Length) const
    {
        if (::ftruncate(fd, 0) != 0)
            std::abort();
        for (int64_t i64Done = 0; i64Done < i64Length;) {
            const ssize_t n = ::pwrite(fd, p + i64Done, size_t(i64Length - i64Done), off_t(i64Done));
            if (n <= 0)
                std::abort();
            i64Done += n;
        }
    }
};

bool overlap(const std::pair<int64_t, int64_t> &a, const std::pair<int64_t, int64_t> &b)
{
    return a.first < b.second && b.first < a.second;
}

void check(const SReassembly &s, const char *pPath, int64_t i64Size, int64_t i64Header, int64_t i64Cluster,
           const std::vector<std::pair<int64_t, int64_t>> &vClaimed, const SReassemblyBudget &sBudget)
{
    if (s.i32Runs < 0 || s.i32Runs > sBudget.i32MaxRuns)
        std::abort();
    // Two rivals named for an ambiguous join are two runs, not one twice.
    const size_t uFirst = s.strWhy.find("at byte "), uSecond = s.strWhy.find("at byte ", uFirst + 1);
    if (s.eResult == EReassembly::Ambiguous && uSecond != std::string::npos
        && std::atoll(s.strWhy.c_str() + uFirst + 8) == std::atoll(s.strWhy.c_str() + uSecond + 8))
        std::abort();
    if (s.eResult != EReassembly::Reassembled) {
        if (!s.vPieces.empty())
            std::abort();
        // Every read of the search is refused past the budget; only the
        // final reading of the pieces (no longer than the source, as they
        // may not overlap) comes on top of it.
        if (s.i64BytesRead < 0 || s.i64BytesRead > sBudget.i64MaxBytesRead + i64Size)
            std::abort();
        return;
    }
    const auto &v = s.vPieces;
    if (v.size() < 2 || v.size() > size_t(CRawReassembler::MAX_PIECES))
        std::abort();
    int64_t i64Total = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i].first < 0 || v[i].second <= v[i].first || v[i].second > i64Size)
            std::abort();
        for (size_t k = 0; k < i; ++k)
            if (overlap(v[i], v[k]))
                std::abort();
        // The first piece is the file's own start; the claims are about
        // where it may go on.
        if (i > 0)
            for (const auto &c : vClaimed)
                if (overlap(v[i], c))
                    std::abort();
        i64Total += v[i].second - v[i].first;
    }
    if (s.i64BytesRead < i64Total || s.i64BytesRead > sBudget.i64MaxBytesRead + i64Total)
        std::abort();
    // The first piece starts at the header and ends at the break's cluster.
    if (v[0].first != i64Header || s.i64Break < v[0].second
        || s.i64Break >= v[0].second + (i64Cluster > 0 ? i64Cluster : 1))
        std::abort();
    std::vector<unsigned char> vBytes;
    std::string strWhy;
    if (!CRawReassembler::mfReadPieces(pPath, v, &vBytes) || int64_t(vBytes.size()) != i64Total
        || !CRawReassembler::mfProvedWhole(vBytes, &strWhy))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uSize)
{
    if (uSize < PREFIX)
        return 0;
    static const int64_t s_aClusters[4] = {0, 4 * KIB, 16 * KIB, 32 * KIB};
    SClusterGeometry sGeometry;
    sGeometry.i64ClusterSize = s_aClusters[pData[0] & 3];
    sGeometry.i64DataOffset = int64_t(pData[1]) * 512;
    const int64_t i64Header = int64_t(pData[2] & 0x7F) * 512;
    std::vector<std::pair<int64_t, int64_t>> vClaimed;
    if (pData[3]) {
        const int64_t i64At = int64_t(pData[4] | pData[5] << 8) * 512;
        vClaimed.push_back({i64At, i64At + int64_t(pData[3]) * KIB});
    }
    static const int64_t s_aBytes[4] = {256 * KIB, 1 * MIB, 2 * MIB, 4 * MIB};
    static const int64_t s_aReach[4] = {64 * KIB, 256 * KIB, 1 * MIB, 4 * MIB};
    SReassemblyBudget sBudget;
    sBudget.i32MaxRuns = 64 + pData[6];
    sBudget.i64MaxBytesRead = s_aBytes[pData[7] & 3];
    sBudget.i64ReachAfter = s_aReach[(pData[7] >> 2) & 3];
    sBudget.i64ReachBefore = s_aReach[(pData[7] >> 4) & 3];

    const int64_t i64Size = int64_t(uSize - PREFIX);
    static const SMemoryFile s_file;
    s_file.mfWrite(pData + PREFIX, i64Size);
    const char *pPath = s_file.aPath;

    CRawSectorMap sectorMap;
    const SReassembly s = CRawReassembler::mfReassemble(pPath, i64Header, sGeometry, vClaimed, sBudget, &sectorMap);
    check(s, pPath, i64Size, i64Header, sGeometry.i64ClusterSize, vClaimed, sBudget);

    // No single read of a search is longer than the source: with that much of the
    // budget left over no read was refused, and the sectors the map kept
    // must lead a second search to the same answer. Asked only of searches
    // that got as far as judging sectors around the file: each search
    // faults in several MiB of fresh buffers, the bulk of its time here.
    const bool bSearched = s.eResult == EReassembly::Reassembled || s.eResult == EReassembly::NoCandidate
                           || s.eResult == EReassembly::Ambiguous || s.eResult == EReassembly::NotWhole
                           || s.eResult == EReassembly::BudgetSpent;
    if (!bSearched || s.i64BytesRead + i64Size > sBudget.i64MaxBytesRead)
        return 0;
    const SReassembly again = CRawReassembler::mfReassemble(pPath, i64Header, sGeometry, vClaimed, sBudget, &sectorMap);
    check(again, pPath, i64Size, i64Header, sGeometry.i64ClusterSize, vClaimed, sBudget);
    if (again.eResult != s.eResult || again.vPieces != s.vPieces || again.i32Runs != s.i32Runs
        || again.i64Break != s.i64Break || again.dBest != s.dBest || again.dNext != s.dNext
        || again.i64BytesRead > s.i64BytesRead)
        std::abort();
    return 0;
}
