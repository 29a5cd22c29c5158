#pragma once
// The partition table at the start of a source: MBR (with logical
// partitions of an extended one) or GPT (the backup header at the source's
// end when the first is damaged). Partitions are clipped to the source;
// those that start outside it, overlap the table or are empty are skipped
// with a note.

#include "FileSystem/cfssource.h"
#include "FileSystem/fsresult.h"

#include <vector>

class CPartitionTable
{
public:
    static constexpr int32_t MAX_PARTITIONS = 128;
    static constexpr int32_t MAX_GPT_ENTRIES = 4096;
    static constexpr int32_t MAX_LOGICAL = 128;

    // True when sector 0 holds an MBR (protective or not) or a GPT header
    // follows it; *pParts then holds the usable partitions in table order.
    static bool mfRead(CFsSource &source, std::vector<SFsPartition> *pParts, std::vector<SFsNote> *pNotes);

    static uint32_t mfCrc32(const unsigned char *p, int64_t i64Length);

private:
    static bool mfReadGpt(CFsSource &source, std::vector<SFsPartition> *pParts, std::vector<SFsNote> *pNotes);
    static bool mfGptAt(CFsSource &source, int64_t i64Header, int64_t i64Sector, std::vector<SFsPartition> *pParts,
                        std::vector<SFsNote> *pNotes);
    static void mfAdd(CFsSource &source, int64_t i64Start, int64_t i64Length, uint32_t u32Type, bool bGpt,
                      std::vector<SFsPartition> *pParts, std::vector<SFsNote> *pNotes);
};
