#pragma once
// Which finds are pictures of one photo. A raw file's thumbnail and preview
// are named by the same container (source and header offset); a find in no
// container is a photo of its own. Counted find by find as rows arrive, one
// hash lookup each, so that a history of 100,000 finds is tallied once and a
// scan's new finds cost nothing more.
//
// A thumbnail stands for a photo that is gone when its container's preview
// was not found or its raw file is not intact: the thumbnail is whole, but
// that is all there is of the photo.

#include "ScanFragment/scanrecords.h"

#include <QByteArray>
#include <QHash>
#include <QPair>
#include <QVector>

class CPhotoTally
{
public:
    // The key a find's source gets in SShowInfo::u32SourceKey.
    static uint32_t mfSourceKey(const char *pPath);
    static uint32_t mfSourceKey(const QByteArray &baPath);

    // Adds a find. i32Tag is the caller's name for it (a row); the tags of
    // thumbnails whose photo stopped being lost because this find is their
    // preview are appended to *pqvChanged, if given.
    void mfAdd(const SShowInfo &sInfo, int32_t i32Tag = -1, QVector<int32_t> *pqvChanged = nullptr);
    void mfClear();

    int32_t mfFinds() const { return m_i32Finds; }
    // Distinct containers, and finds in none that are no thumbnail of one.
    int32_t mfPhotos() const { return m_i32Photos; }
    // Containers of which a find lies in the intact raw file (not one
    // offered with zeros for unreadable sectors).
    int32_t mfWholeRawFiles() const { return m_i32WholeRaw; }
    // Finds whose picture did not decode whole.
    int32_t mfDamaged() const { return m_i32Damaged; }
    static bool mfIsDamaged(const SShowInfo &sInfo) { return sInfo.i32Complete == 0; }

    // Whether sInfo (added before) is a thumbnail whose photo is gone.
    bool mfPhotoLost(const SShowInfo &sInfo) const;
    // Whether sInfo is a thumbnail whose container's preview was found: the
    // preview stands for the photo.
    bool mfPreviewFound(const SShowInfo &sInfo) const;

private:
    using Key = QPair<uint32_t, qint64>;
    struct SContainer
    {
        int32_t i32Previews = 0;
        bool bWhole = false;
        QVector<int32_t> qvThumbnailTags; // of thumbnails added before any preview
    };
    QHash<Key, SContainer> m_hashContainers;
    int32_t m_i32Finds = 0;
    int32_t m_i32Photos = 0;
    int32_t m_i32WholeRaw = 0;
    int32_t m_i32Damaged = 0;
};
