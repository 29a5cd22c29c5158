/*
 * Fills in a find's record from its decode, the raw container that claims it and the confirmed raw
 * data range.
 */
#include "findfacts.h"

#include "RawFile/crawlocator.h"

#include <algorithm>

void mfAddFindFacts(CRawLocator &rLocator, SFragmentFileInfo *pRecord, int64_t i64PictureLength, int32_t i32Complete,
                    SRawClaim *pClaim, const SPhotoTags &sOwnTags)
{
    // Keeps the picture at least 1 byte long and inside the fragment: start 1000, end 5000 and
    // length 0 give 1001, and length 9000 gives 5000.
    pRecord->i64PictureEnd =
        pRecord->i64StartPos + std::clamp<int64_t>(i64PictureLength, 1, pRecord->i64EndPos - pRecord->i64StartPos);
    pRecord->i32Complete = i32Complete;
    rLocator.mfClaim(pRecord->pPath, pRecord->i64StartPos, pRecord->i64PictureEnd, i32Complete == 1, pClaim);
    pRecord->i64Container = pClaim->i64Container;
    pRecord->i32ContainerRole = RoleUnknown;
    // The role is set only when a container was found; None leaves RoleUnknown.
    if (pClaim->i64Container >= 0)
        switch (pClaim->eRole) {
        case EArwPicture::Preview:
            pRecord->i32ContainerRole = RolePreview;
            break;
        case EArwPicture::Thumbnail:
            pRecord->i32ContainerRole = RoleThumbnail;
            break;
        case EArwPicture::FullSize:
            pRecord->i32ContainerRole = RoleFullSize;
            break;
        case EArwPicture::None:
            break;
        }
    // A raw file's previews seldom carry tags of their own; its header does.
    const SPhotoTags &sFile = pClaim->sTags;
    // Each field falls back on its own, so a camera from the container may go with a time from the
    // picture's own tags.
    pRecord->qsCamera = QString::fromStdString(sFile.strCamera.empty() ? sOwnTags.strCamera : sFile.strCamera);
    pRecord->qsTaken = QString::fromStdString(sFile.strTaken.empty() ? sOwnTags.strTaken : sFile.strTaken);
}

void mfAddRawRange(CRawDataChecker &rChecker, SFragmentFileInfo *pRecord, const SRawClaim &sClaim)
{
    SRawRange sRange;
    // An unconfirmed claim leaves the raw fields as they were.
    if (rChecker.mfConfirm(pRecord->pPath, sClaim, &sRange)) {
        pRecord->i64RawStart = sRange.i64Start;
        pRecord->i64RawEnd = sRange.i64End;
        pRecord->vRawUnread = std::move(sRange.vUnread);
    }
}
