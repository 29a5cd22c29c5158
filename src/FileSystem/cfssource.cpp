/*
 * Implements both byte sources: a device opened read-only through the device layer and read in
 * bounded chunks, and a borrowed memory buffer. Each refuses any range not wholly inside its size.
 */
#include "cfssource.h"

#include "DeviceLibrary/kvbdevice.h"

#include <algorithm>
#include <cstring>

namespace
{
bool mfInside(int64_t i64Offset, int64_t i64Length, int64_t i64Size)
{
    // Comparing the length with the room left after the offset, instead of adding the two, keeps a
    // huge offset plus length from overflowing.
    return i64Offset >= 0 && i64Length >= 0 && i64Offset <= i64Size && i64Length <= i64Size - i64Offset;
}
} // namespace

CFsDeviceSource::~CFsDeviceSource()
{
    KVBfIOSystemDevice_delete(&m_pDevice);
}

bool CFsDeviceSource::mfOpen(const std::string &strPath)
{
    KVBfIOSystemDevice_delete(&m_pDevice);
    m_i64Size = 0;
    m_pDevice = KVBfIOSystemDevice_new_not_open(strPath.c_str());
    if (!m_pDevice)
        return false;
    if (KVBfIOSystemDevice_open(m_pDevice, KVB_ACCESS_GENERIC_READ, KVB_OPEN_EXISTING) != 0) {
        KVBfIOSystemDevice_delete(&m_pDevice);
        return false;
    }
    m_i64Size = std::max<int64_t>(0, KVBfIOSystemDevice_size(m_pDevice));
    return true;
}

bool CFsDeviceSource::mfRead(int64_t i64Offset, void *pBuffer, int64_t i64Length)
{
    if (!m_pDevice || !mfInside(i64Offset, i64Length, m_i64Size))
        return false;
    auto *p = static_cast<unsigned char *>(pBuffer);
    while (i64Length > 0) {
        // At most 64 MiB per call keeps the request within 32 bits; a short read simply continues
        // from where it stopped.
        const uint32_t u32Ask = uint32_t(std::min<int64_t>(i64Length, 64 << 20));
        const int64_t i64Got = KVBfIOSystemDevice_read_from(m_pDevice, p, i64Offset, u32Ask);
        if (i64Got <= 0)
            return false;
        p += i64Got;
        i64Offset += i64Got;
        i64Length -= i64Got;
    }
    return true;
}

bool CFsMemorySource::mfRead(int64_t i64Offset, void *pBuffer, int64_t i64Length)
{
    if (!mfInside(i64Offset, i64Length, m_i64Length))
        return false;
    if (i64Length > 0)
        std::memcpy(pBuffer, m_pData + i64Offset, size_t(i64Length));
    return true;
}
