#pragma once
// A file the card's file system still knows, with the verdict on its bytes:
// read over its extents, a file is offered under its own name only when its
// contents prove themselves the way the scan proves what it finds. A name
// from the file system alone promises nothing; a reused cluster or a wrong
// chain would hand back other bytes under a real name.

#include "FileSystem/fsresult.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class ECardFileKind
{
    Arw,   // a raw file by its name
    Jpeg,  // the camera's own JPEG
    Other, // listed, never checked nor offered
};

enum class ECardVerdict
{
    Whole,         // its bytes are the file: offered under its name
    NotChecked,    // not a picture kind this program proves
    Empty,         // the entry names no bytes
    ExtentsBroken, // the chain was cut, crossed another file or left the volume
    TooLarge,      // beyond what one check may hold in memory
    Unreadable,    // the source failed to give some of its bytes
    NotPicture,    // the bytes are not the picture its name promises
    Damaged,       // they start as one, but it is not whole
    // Nothing shows damage, but the raw data is in a coding this program
    // cannot decode: offered under its name as the file system chains it,
    // marked unproved. Only a live chain earns this; a carved file never.
    CodingUnproved,
};

struct SCardFile
{
    int32_t i32Volume = 0; // index into the listing's volumes
    SFsFile sFile;
    ECardFileKind eKind = ECardFileKind::Other;
    ECardVerdict eVerdict = ECardVerdict::NotChecked;
    std::string strWhy; // English: why it is not offered; empty when whole
    // The name to show and write: a deleted FAT name's lost first letter
    // restored where the folder's other names agree on it.
    std::string strShownName;
    bool bFirstLetterGuessed = false; // strShownName's first letter comes from its neighbours
    bool bProvedByScan = false;       // whole because the scan proved these very bytes (not stored)
    // Finds of the scan that lie inside the file's bytes, ascending.
    std::vector<int32_t> vFindIds;
};

// A find's picture in a source, to link it to the file that holds it, and
// what the scan proved of it.
struct SFindPlace
{
    int32_t i32Id = 0;
    std::string strSource;
    int64_t i64Start = 0;
    int64_t i64End = 0;       // exclusive: the picture's end where known
    bool bComplete = false;   // the picture decoded whole
    int64_t i64RawStart = -1; // the intact raw file that holds it; -1 none
    int64_t i64RawEnd = -1;
    bool bRawDamaged = false; // ... offered with zeros where it could not be read
};

// Reads a file's bytes from i64At of the file (not of the source).
using FnReadFile = std::function<bool(int64_t i64At, unsigned char *pBuffer, int64_t i64Length)>;

const char *cardVerdictName(ECardVerdict eVerdict);
