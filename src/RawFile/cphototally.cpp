/*
 * Keeps running counts of finds, photos, intact raw containers and damaged pictures, with one hash
 * entry per source and container offset. mfAdd updates everything find by find, so mfPreviewFound
 * and mfPhotoLost only reflect finds already added. mfClear resets all counts.
 */
#include "RawFile/cphototally.h"

#include <cstring>

uint32_t CPhotoTally::mfSourceKey(const char *pPath)
{
    // A null path gives 0. Otherwise the bytes are wrapped without copying, so the key matches the
    // QByteArray overload for the same path.
    return pPath ? mfSourceKey(QByteArray::fromRawData(pPath, int(std::strlen(pPath)))) : 0;
}

uint32_t CPhotoTally::mfSourceKey(const QByteArray &baPath)
{
    return uint32_t(qHash(baPath));
}

void CPhotoTally::mfAdd(const SShowInfo &sInfo, int32_t i32Tag, QVector<int32_t> *pqvChanged)
{
    ++m_i32Finds;
    if (mfIsDamaged(sInfo))
        ++m_i32Damaged;
    // A find outside any container is a photo by itself and never enters the hash.
    if (sInfo.i64Container < 0) {
        ++m_i32Photos;
        return;
    }
    const Key key(sInfo.u32SourceKey, sInfo.i64Container);
    auto it = m_hashContainers.find(key);
    if (it == m_hashContainers.end()) {
        // Only a container's first find counts a photo, so its thumbnail and preview make one.
        it = m_hashContainers.insert(key, SContainer());
        ++m_i32Photos;
    }
    // A raw file offered with zeros for unreadable sectors is not whole.
    if (sInfo.bRawFile && !sInfo.bRawDamaged && !it->bWhole) {
        it->bWhole = true;
        ++m_i32WholeRaw;
    }
    if (sInfo.i32ContainerRole == RolePreview) {
        // Only the first preview reports waiting thumbnails. Clearing the list, together with the
        // zero-preview check below, keeps them from being reported again.
        if (++it->i32Previews == 1 && pqvChanged)
            *pqvChanged += it->qvThumbnailTags;
        it->qvThumbnailTags.clear();
    } else if (sInfo.i32ContainerRole == RoleThumbnail && it->i32Previews == 0 && i32Tag >= 0) {
        it->qvThumbnailTags.append(i32Tag);
    }
}

void CPhotoTally::mfClear()
{
    m_hashContainers.clear();
    m_i32Finds = 0;
    m_i32Photos = 0;
    m_i32WholeRaw = 0;
    m_i32Damaged = 0;
}

bool CPhotoTally::mfPreviewFound(const SShowInfo &sInfo) const
{
    if (sInfo.i32ContainerRole != RoleThumbnail || sInfo.i64Container < 0)
        return false;
    const auto it = m_hashContainers.constFind(Key(sInfo.u32SourceKey, sInfo.i64Container));
    return it != m_hashContainers.constEnd() && it->i32Previews > 0;
}

bool CPhotoTally::mfPhotoLost(const SShowInfo &sInfo) const
{
    if (sInfo.i32ContainerRole != RoleThumbnail || sInfo.i64Container < 0)
        return false;
    // A thumbnail is lost unless it comes from a raw file whose container's preview was added.
    return !sInfo.bRawFile || !mfPreviewFound(sInfo);
}
