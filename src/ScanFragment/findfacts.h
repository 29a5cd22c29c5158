#pragma once
// What a find carries beyond its fragment, filled in where the validation
// accepts it.

#include "RawFile/crawdatachecker.h"
#include "ScanFragment/scanrecords.h"

class CRawLocator;

// Sets the record's picture end and completeness from the validating
// decode (i64PictureLength bytes from the start; i32Complete 1, 0 or -1),
// and the find's claim to the intact raw file that holds the picture, if
// any. Reads the source's header region with rLocator, which keeps its
// buffers and what it judged between finds. The camera and the time taken
// come from the container that names the picture, else from sOwnTags (the
// picture's own Exif block).
void mfAddFindFacts(CRawLocator &rLocator, SFragmentFileInfo *pRecord, int64_t i64PictureLength, int32_t i32Complete,
                    SRawClaim *pClaim, const SPhotoTags &sOwnTags = SPhotoTags());

// Sets the record's raw range once rChecker confirms the claim (reading the
// file's raw data, once per file). Claims are confirmed in the order the
// finds were accepted.
void mfAddRawRange(CRawDataChecker &rChecker, SFragmentFileInfo *pRecord, const SRawClaim &sClaim);
