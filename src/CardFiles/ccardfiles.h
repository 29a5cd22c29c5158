#pragma once
// Everything the card's file system still knows of its files, each file
// proved by its bytes (CCardFileChecker) and linked to the scan's finds that
// lie inside it. The desktop program and tarnwick-cli both list and export
// the card's files from here.

#include "Save/cardfile.h"

#include <functional>
#include <string>
#include <vector>

struct SCardListing
{
    std::string strSource;
    SFsListing sListing; // partitions, volumes and notes; the volumes' files are moved to vFiles
    std::vector<SCardFile> vFiles;
};

class CCardFiles
{
public:
    // Hears of each file as soon as it is checked and linked, with its place
    // in the listing and a reader of its bytes: those the check holds, or
    // the source's where the scan proved them. Valid during the call.
    using FnChecked = std::function<void(size_t uIndex, const SCardFile &, const FnReadFile &fnRead)>;

    // Reads the file systems of the source at strSource, checks every file
    // of a picture kind and links the finds of that source to the files
    // proved whole. A file that lies in one piece exactly where the scan
    // proved an intact raw file, or a whole picture, is not read again: the
    // scan's judgement was made over these very bytes. False when the source
    // cannot be opened.
    static bool mfRead(const std::string &strSource, const std::vector<SFindPlace> &vFinds, SCardListing *pListing,
                       const FnChecked &fnChecked = {});

    // A deleted FAT entry lost its name's first letter. Where the other names
    // of its folder with the same length and the same next two characters
    // all start with one letter (DSC01436.ARW beside DSC01437.ARW), that
    // letter is given back and marked as guessed; otherwise it stays '_'.
    static void mfRestoreFirstLetters(std::vector<SCardFile> *pFiles);

    // The finds of one source by where they start, to link them to the files
    // proved whole whose bytes hold them all in one of their extents.
    class CFindIndex
    {
    public:
        CFindIndex(const std::string &strSource, const std::vector<SFindPlace> &vFinds);
        void mfLink(SCardFile *pFile) const;
        // The scan proved the file: see mfRead.
        bool mfProves(const SCardFile &sFile) const;

    private:
        std::vector<const SFindPlace *> m_vSorted;
    };
};
