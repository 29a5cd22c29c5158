// The file-system reader fed arbitrary bytes as the start of a source (a
// card of 4 MiB, zeros past the bytes, so that seeds stay small): partition
// table, boot sectors, tables and directories. No read outside the source,
// no endless walk, extents inside the source, no name with '/' or NUL
// unmarked, and the listing within its caps.

#include "FileSystem/cexfatvolume.h"
#include "FileSystem/cfatvolume.h"
#include "FileSystem/cfsreader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
class CZeroExtendedSource : public CFsSource
{
public:
    CZeroExtendedSource(const uint8_t *pData, int64_t i64Length)
        : m_pData(pData)
        , m_i64Length(i64Length)
        , m_i64Size(std::max<int64_t>(i64Length, 4 << 20))
    {
    }
    int64_t mfSize() const override { return m_i64Size; }
    bool mfRead(int64_t i64Offset, void *pBuffer, int64_t i64Length) override
    {
        if (i64Offset < 0 || i64Length < 0 || i64Offset > m_i64Size || i64Length > m_i64Size - i64Offset)
            return false;
        auto *p = static_cast<unsigned char *>(pBuffer);
        std::memset(p, 0, size_t(i64Length));
        if (i64Offset < m_i64Length)
            std::memcpy(p, m_pData + i64Offset, size_t(std::min(i64Length, m_i64Length - i64Offset)));
        return true;
    }

private:
    const uint8_t *m_pData;
    int64_t m_i64Length;
    int64_t m_i64Size;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uSize)
{
    CZeroExtendedSource source(pData, int64_t(uSize));
    SFsListing sListing;
    CFsReader::mfRead(source, &sListing);
    for (const SFsPartition &p : sListing.vPartitions)
        if (p.i64Offset < 0 || p.i64Length <= 0 || p.i64Offset + p.i64Length > source.mfSize())
            std::abort();
    for (const SFsVolume &v : sListing.vVolumes) {
        if (int64_t(v.vFiles.size()) > CFatVolume::MAX_FILES || v.vNotes.size() > size_t(CFatVolume::MAX_NOTES) + 2)
            std::abort();
        for (const SFsFile &f : v.vFiles) {
            if (f.strName.find('/') != std::string::npos || f.strName.find('\0') != std::string::npos
                || f.strFolder.find('\0') != std::string::npos)
                std::abort();
            int64_t i64Sum = 0;
            for (const SFsExtent &x : f.vExtents) {
                if (x.i64Offset < v.i64Offset || x.i64Length <= 0
                    || x.i64Offset + x.i64Length > v.i64Offset + v.i64Length)
                    std::abort();
                i64Sum += x.i64Length;
            }
            if (i64Sum > f.i64Size)
                std::abort();
        }
    }
    // The per-cluster checks the scan will call on clusters it reads.
    uint32_t u32Parent = 0;
    CFatVolume::mfIsDirectoryStart(pData, int64_t(uSize), 0, &u32Parent);
    CExfatVolume::mfHoldsEntrySet(pData, int64_t(uSize));
    return 0;
}
