#pragma once
// Which finds are pictures of one photo. A raw file's thumbnail, preview and
// (in newer containers) full-size JPEG are named by the same container
// (source and header offset); a find in no container is a photo of its own.
// Counted find by find as rows arrive, one hash lookup each, so that a
// history of 100,000 finds is tallied once and a scan's new finds cost
// nothing more.
//
// A photo's best picture stands for it: the full-size JPEG, else the
// preview, else the thumbnail. A thumbnail stands for a photo that is gone
// when neither the full-size JPEG nor, with the raw file intact, the
// preview was found: the thumbnail is whole, but that is all there is of
// the photo. A full-size JPEG that decoded whole is the photo saved, even
// when its raw file is not intact.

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
    // finds added before that this one outranks as their photo's picture
    // (which a list of one row per photo now leaves out, and whose photo
    // may have stopped being lost) are appended to *pqvChanged, if given.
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
    // Whether a better picture of sInfo's photo than sInfo was found (a
    // full-size JPEG beside a preview, either beside a thumbnail): that one
    // stands for the photo.
    bool mfBetterFound(const SShowInfo &sInfo) const;

private:
    using Key = QPair<uint32_t, qint64>;
    // How well a picture of each role stands for its photo; 0 for none.
    static int32_t mfRank(int32_t i32Role);
    struct SContainer
    {
        bool bPreview = false;  // a preview was found
        bool bFullSize = false; // a full-size JPEG was found
        bool bWhole = false;
        // Tags of the finds added before that a better picture may still
        // outrank, with their ranks; none once the full-size JPEG is there.
        QVector<QPair<int32_t, int32_t>> qvLesser;
        int32_t mfBest() const { return bFullSize ? mfRank(RoleFullSize) : bPreview ? mfRank(RolePreview) : 0; }
    };
    QHash<Key, SContainer> m_hashContainers;
    int32_t m_i32Finds = 0;
    int32_t m_i32Photos = 0;
    int32_t m_i32WholeRaw = 0;
    int32_t m_i32Damaged = 0;
};
