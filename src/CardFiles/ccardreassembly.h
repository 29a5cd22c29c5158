#pragma once
// Raw files of a card put back together where the card no longer chains
// them (see CRawReassembler): the card's ARW and JPEG files that failed their check,
// and the raw files the scan's finds name but could not prove whole. What
// the card's file system knows gives the clusters and the stretches that
// belong to other files; nothing here offers bytes that are not proved.

#include "CardFiles/ccardfiles.h"
#include "RawFile/crawreassembler.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

using ByteRanges = std::vector<std::pair<int64_t, int64_t>>;

class CCardReassembly
{
public:
    // The clusters of the volume that holds the source offset; unknown
    // outside every volume.
    static SClusterGeometry mfGeometry(const SFsListing &sListing, int64_t i64At);
    // Stretches proved to belong to something: the live files the volume
    // still chains, the files proved whole, and the scan's whole raw files
    // on strSource.
    static ByteRanges mfClaimed(const SFsListing &sListing, const std::vector<SCardFile> &vFiles,
                                const std::string &strSource, const std::vector<SFindPlace> &vFinds);

    // For each ARW or JPEG file of the listing that failed its check, the
    // attempt to put it together (see CPictureReassembler for the JPEG
    // files), by index into vFiles. Reassembled only when the
    // joined bytes are exactly as long as the card says the file is. With
    // pOnly, only those files are tried.
    static std::map<size_t, SReassembly> mfCardFiles(const SCardListing &sListing,
                                                     const std::vector<SFindPlace> &vFinds,
                                                     const std::vector<size_t> *pOnly = nullptr);

    // For each container header of strSource that finds name without a
    // whole raw file, the attempt to put its file together. The card's file
    // system is read for clusters and claims when it has one.
    static std::map<int64_t, SReassembly> mfContainers(const std::string &strSource,
                                                       const std::vector<int64_t> &vHeaders,
                                                       const std::vector<SFindPlace> &vFinds);
};
