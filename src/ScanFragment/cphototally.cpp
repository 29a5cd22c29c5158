#include "ScanFragment/cphototally.h"

#include <cstring>

uint32_t CPhotoTally::mfSourceKey(const char *pPath)
{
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
    if (sInfo.i64Container < 0) {
        ++m_i32Photos;
        return;
    }
    const Key key(sInfo.u32SourceKey, sInfo.i64Container);
    auto it = m_hashContainers.find(key);
    if (it == m_hashContainers.end()) {
        it = m_hashContainers.insert(key, SContainer());
        ++m_i32Photos;
    }
    // A raw file offered with zeros for unreadable sectors is not whole.
    if (sInfo.bRawFile && !sInfo.bRawDamaged && !it->bWhole) {
        it->bWhole = true;
        ++m_i32WholeRaw;
    }
    const int32_t i32Rank = mfRank(sInfo.i32ContainerRole);
    if (i32Rank > it->mfBest()) {
        // Every find the new one outranks changes: it leaves a list of one
        // row per photo, and a thumbnail's photo may be found at last.
        if (pqvChanged)
            for (const auto &l : qAsConst(it->qvLesser))
                if (l.second < i32Rank)
                    pqvChanged->append(l.first);
        // Nothing outranks the full-size JPEG; a thumbnail beside a preview
        // may still change when it comes.
        if (sInfo.i32ContainerRole == RoleFullSize)
            it->qvLesser.clear();
    }
    if (sInfo.i32ContainerRole == RolePreview)
        it->bPreview = true;
    else if (sInfo.i32ContainerRole == RoleFullSize)
        it->bFullSize = true;
    if (i32Tag >= 0 && !it->bFullSize && i32Rank > 0 && i32Rank < mfRank(RoleFullSize))
        it->qvLesser.append({i32Tag, i32Rank});
}

void CPhotoTally::mfClear()
{
    m_hashContainers.clear();
    m_i32Finds = 0;
    m_i32Photos = 0;
    m_i32WholeRaw = 0;
    m_i32Damaged = 0;
}

int32_t CPhotoTally::mfRank(int32_t i32Role)
{
    switch (i32Role) {
    case RoleThumbnail:
        return 1;
    case RolePreview:
        return 2;
    case RoleFullSize:
        return 3;
    default:
        return 0;
    }
}

bool CPhotoTally::mfBetterFound(const SShowInfo &sInfo) const
{
    const int32_t i32Rank = mfRank(sInfo.i32ContainerRole);
    if (sInfo.i64Container < 0 || i32Rank == 0)
        return false;
    const auto it = m_hashContainers.constFind(Key(sInfo.u32SourceKey, sInfo.i64Container));
    return it != m_hashContainers.constEnd() && it->mfBest() > i32Rank;
}

bool CPhotoTally::mfPhotoLost(const SShowInfo &sInfo) const
{
    if (sInfo.i32ContainerRole != RoleThumbnail || sInfo.i64Container < 0)
        return false;
    const auto it = m_hashContainers.constFind(Key(sInfo.u32SourceKey, sInfo.i64Container));
    if (it == m_hashContainers.constEnd())
        return true;
    // The preview stands for the photo only beside its intact raw file;
    // the full-size JPEG does on its own.
    return !it->bFullSize && !(it->bPreview && sInfo.bRawFile);
}
