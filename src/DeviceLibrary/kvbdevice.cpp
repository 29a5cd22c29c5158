#include "kvbdevice.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <cstdlib>
#include <unistd.h>

struct KVBCIOSystemDevice
{
    std::string strPath;
    int iFd = -1;
    bool bBlockDevice = false;
    // Pages of a block device from the first read up to this offset were
    // handed back to the kernel; the next drop starts here (-1 before the
    // first read, so that what the scan never read is left alone).
    int64_t i64DroppedTo = -1;
    // For uncached reads of a block device: its own descriptor, opened on
    // first use (-2 when that failed), its logical sector size and an
    // aligned buffer.
    int iDirectFd = -1;
    int64_t i64SectorSize = 512;
    void *pAligned = nullptr;
    int64_t i64AlignedSize = 0;
};

namespace
{
// A whole disk read once would otherwise push everything else out of the
// page cache. What lies this far behind the newest read is dropped; the
// distance keeps recent candidates' bytes for their re-reads, which come
// at most a window and a candidate's reach behind.
constexpr int64_t kKeepBehind = 64 * 1024 * 1024;
constexpr int64_t kDropStep = 64 * 1024 * 1024;

void dropBehind(KVBCIOSystemDevice *pDevice, int64_t i64ReadStart, int64_t i64ReadEnd)
{
    if (pDevice->i64DroppedTo < 0)
        pDevice->i64DroppedTo = i64ReadStart;
    const int64_t i64DropTo = i64ReadEnd - kKeepBehind;
    if (i64DropTo - pDevice->i64DroppedTo < kDropStep)
        return;
    posix_fadvise(pDevice->iFd, pDevice->i64DroppedTo, i64DropTo - pDevice->i64DroppedTo, POSIX_FADV_DONTNEED);
    pDevice->i64DroppedTo = i64DropTo;
}

std::atomic<KVBReadFilter> g_fnReadFilter{nullptr};

bool isReadableKind(const struct stat &st)
{
    return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

int64_t sizeOfOpen(int iFd)
{
    struct stat st;
    if (fstat(iFd, &st) != 0)
        return 0;
    if (S_ISREG(st.st_mode))
        return st.st_size;
    if (S_ISBLK(st.st_mode)) {
        uint64_t u64Size = 0;
        if (ioctl(iFd, BLKGETSIZE64, &u64Size) == 0)
            return static_cast<int64_t>(u64Size);
    }
    return 0;
}

int openReadOnly(const char *pPath)
{
    int iFd;
    do {
        iFd = ::open(pPath, O_RDONLY | O_CLOEXEC);
    } while (iFd < 0 && errno == EINTR);
    return iFd;
}

// Narrows a request to what a test's filter lets through. Returns false
// when the read is to fail.
bool applyFilter(const std::string &strPath, int64_t i64Offset, uint32_t &u32Length)
{
    const KVBReadFilter fnFilter = g_fnReadFilter.load(std::memory_order_acquire);
    if (!fnFilter)
        return true;
    const int64_t i64Allowed = fnFilter(strPath, i64Offset, u32Length);
    if (i64Allowed < 0)
        return false;
    u32Length = static_cast<uint32_t>(std::min<int64_t>(i64Allowed, u32Length));
    return true;
}
} // namespace

KVBCIOSystemDevice *KVBfIOSystemDevice_new_not_open(const char *pPath)
{
    if (!pPath || strnlen(pPath, 1024) >= 1024)
        return nullptr;
    auto *pDevice = new KVBCIOSystemDevice;
    pDevice->strPath = pPath;
    return pDevice;
}

int KVBfIOSystemDevice_open(KVBCIOSystemDevice *pDevice, KVBEAccessFlag eAccess, KVBEOpenMethod eMethod)
{
    if (!pDevice || eAccess != KVB_ACCESS_GENERIC_READ || eMethod != KVB_OPEN_EXISTING)
        return -1;
    if (pDevice->iFd >= 0)
        return 0;
    int iFd = openReadOnly(pDevice->strPath.c_str());
    if (iFd < 0)
        return errno ? errno : -1;
    struct stat st;
    if (fstat(iFd, &st) != 0 || !isReadableKind(st)) {
        ::close(iFd);
        return -1;
    }
    pDevice->iFd = iFd;
    pDevice->bBlockDevice = S_ISBLK(st.st_mode);
    // The scan reads from the start to the end: a larger read-ahead.
    posix_fadvise(iFd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return 0;
}

int64_t KVBfIOSystemDevice_read_from(KVBCIOSystemDevice *pDevice, void *pBuffer, int64_t i64Offset, uint32_t u32Length)
{
    if (!pDevice || pDevice->iFd < 0 || !pBuffer || i64Offset < 0)
        return -1;
    if (!applyFilter(pDevice->strPath, i64Offset, u32Length))
        return -1;

    auto *pOut = static_cast<char *>(pBuffer);
    int64_t i64Done = 0;
    while (i64Done < u32Length) {
        ssize_t n = ::pread(pDevice->iFd, pOut + i64Done, u32Length - i64Done, i64Offset + i64Done);
        if (n > 0) {
            i64Done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // end of the source, or an I/O error: keep what came before it
    }
    if (pDevice->bBlockDevice && i64Done > 0)
        dropBehind(pDevice, i64Offset, i64Offset + i64Done);
    return i64Done > 0 ? i64Done : (u32Length == 0 ? 0 : -1);
}

int64_t KVBfIOSystemDevice_read_uncached(KVBCIOSystemDevice *pDevice, void *pBuffer, int64_t i64Offset,
                                         uint32_t u32Length)
{
    if (!pDevice || !pDevice->bBlockDevice || pDevice->iDirectFd == -2)
        return KVBfIOSystemDevice_read_from(pDevice, pBuffer, i64Offset, u32Length);
    if (pDevice->iFd < 0 || !pBuffer || i64Offset < 0)
        return -1;
    if (!applyFilter(pDevice->strPath, i64Offset, u32Length))
        return -1;
    if (u32Length == 0)
        return 0;
    if (pDevice->iDirectFd < 0) {
        do {
            pDevice->iDirectFd = ::open(pDevice->strPath.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
        } while (pDevice->iDirectFd < 0 && errno == EINTR);
        int iSectorSize = 0;
        if (pDevice->iDirectFd >= 0 && ioctl(pDevice->iDirectFd, BLKSSZGET, &iSectorSize) == 0 && iSectorSize >= 512
            && (iSectorSize & (iSectorSize - 1)) == 0)
            pDevice->i64SectorSize = iSectorSize;
        if (pDevice->iDirectFd < 0) {
            pDevice->iDirectFd = -2; // the page cache it is, then
            return KVBfIOSystemDevice_read_from(pDevice, pBuffer, i64Offset, u32Length);
        }
    }
    // Whole sectors around the request, into a buffer aligned as the
    // device wants it.
    const int64_t i64Sector = pDevice->i64SectorSize;
    const int64_t i64First = i64Offset / i64Sector * i64Sector;
    const int64_t i64Last = (i64Offset + u32Length + i64Sector - 1) / i64Sector * i64Sector;
    if (i64Last - i64First > pDevice->i64AlignedSize) {
        std::free(pDevice->pAligned);
        pDevice->pAligned = nullptr;
        pDevice->i64AlignedSize = 0;
        if (posix_memalign(&pDevice->pAligned, 4096, size_t(i64Last - i64First)) != 0)
            return KVBfIOSystemDevice_read_from(pDevice, pBuffer, i64Offset, u32Length);
        pDevice->i64AlignedSize = i64Last - i64First;
    }
    auto *pIn = static_cast<char *>(pDevice->pAligned);
    int64_t i64Done = 0;
    while (i64First + i64Done < i64Last) {
        const ssize_t n =
            ::pread(pDevice->iDirectFd, pIn + i64Done, size_t(i64Last - i64First - i64Done), i64First + i64Done);
        if (n > 0) {
            i64Done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    const int64_t i64Skip = i64Offset - i64First;
    const int64_t i64Got = std::min<int64_t>(i64Done - i64Skip, u32Length);
    if (i64Got <= 0)
        return -1;
    std::memcpy(pBuffer, pIn + i64Skip, size_t(i64Got));
    return i64Got;
}

int64_t KVBfIOSystemDevice_size(KVBCIOSystemDevice *pDevice)
{
    if (!pDevice || pDevice->iFd < 0)
        return 0;
    return sizeOfOpen(pDevice->iFd);
}

void KVBfIOSystemDevice_delete(KVBCIOSystemDevice **ppDevice)
{
    if (!ppDevice || !*ppDevice)
        return;
    if ((*ppDevice)->iFd >= 0)
        ::close((*ppDevice)->iFd);
    if ((*ppDevice)->iDirectFd >= 0)
        ::close((*ppDevice)->iDirectFd);
    std::free((*ppDevice)->pAligned);
    delete *ppDevice;
    *ppDevice = nullptr;
}

int64_t KVBfIODeviceSizeThroughPath(const char *pPath)
{
    if (!pPath || strnlen(pPath, 1024) >= 1024)
        return 0;
    int iFd = openReadOnly(pPath);
    if (iFd < 0)
        return 0;
    int64_t i64Size = sizeOfOpen(iFd);
    ::close(iFd);
    return i64Size;
}

void KVBfSetReadFilter(KVBReadFilter fnFilter)
{
    g_fnReadFilter.store(fnFilter, std::memory_order_release);
}
