// The raw-file container walk fed arbitrary bytes as the head of a file:
// no read outside the bytes, no loop, and a layout that keeps its bounds.
// The photo-tag reader, which reads the same containers and JPEG Exif
// blocks, gets the same bytes.

#include "RawFile/carwcontainer.h"
#include "RawFile/cphototags.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uSize)
{
    SPhotoTags sTags;
    CPhotoTags::mfFromFile(pData, int64_t(uSize), &sTags);
    if (sTags.strCamera.size() > 512 || (!sTags.strTaken.empty() && sTags.strTaken.size() != 19))
        std::abort();
    SArwLayout sLayout;
    if (!CArwContainer::mfWalk(pData, int64_t(uSize), &sLayout))
        return 0;
    if (sLayout.i32IfdCount < 1 || sLayout.i32IfdCount > CArwContainer::MAX_IFDS)
        std::abort();
    if (sLayout.i64End < 8 || sLayout.i64End > CArwContainer::MAX_FILE_LENGTH)
        std::abort();
    // Every picture has a role, and at most the first IFD's is the preview
    // by place: the chain visits each IFD once.
    int32_t i32FirstIfd = 0;
    for (const SArwJpeg &r : sLayout.vJpegs) {
        if (r.i64Start < 0 || r.i64End < r.i64Start || r.i64End > sLayout.i64End || r.i32ChainPlace < -1
            || r.i32ChainPlace >= sLayout.i32IfdCount)
            std::abort();
        if (CArwContainer::mfPictureRole(sLayout, r) == EArwPicture::None)
            std::abort();
        i32FirstIfd += r.i32ChainPlace == 0;
    }
    if (i32FirstIfd > 1 || (CArwContainer::mfPreview(sLayout) == nullptr) != sLayout.vJpegs.empty())
        std::abort();
    for (const SArwRawData &sRaw : sLayout.vRawData)
        for (const SArwRegion &r : sRaw.vRegions)
            if (r.i64Start < 0 || r.i64End <= r.i64Start || r.i64End > sLayout.i64End)
                std::abort();
    return 0;
}
