#pragma once
// Plain records shared by the scan engine, the history database, the pages
// and the export worker. Offsets are byte offsets from the first byte of a
// source; end offsets are exclusive.

#include <QList>
#include <QMetaType>
#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

// Source paths live in buffers of this size throughout the program, so a
// path is at most 1023 bytes long.
constexpr int g_i32PathBufferSize = 1024;

// One byte range of a task item.
struct STaskFragmentInfo
{
    int64_t i64StartPos = 0;
    int64_t i64EndPos = 0;
};

// One source of a scan task. The path is borrowed: copying an item copies the
// pointer, never the text, and nobody frees it through an item.
struct STaskInfo
{
    char *pPath = nullptr;
    int64_t i64TaskSize = 0;
    QList<STaskFragmentInfo> qlFragments;
};

// Where a scan resumes: items completed (also the index of the item being
// scanned) and the offset reached inside that item.
struct SScanProgressInfo
{
    int32_t i32FinishTaskNumber = 0;
    int64_t i64ScanTaskFinishSize = 0;
};

// A stretch of a task item that could not be read: either skipped by the
// first pass and still to be read again sector by sector (bScraped false),
// or read again and still unreadable (bScraped true). The history keeps
// them with every resume point, so that a resumed scan knows both.
struct SUnreadStretch
{
    int32_t i32TaskNumber = 0;
    int64_t i64Start = 0;
    int64_t i64End = 0; // exclusive
    bool bScraped = false;
    bool operator==(const SUnreadStretch &o) const
    {
        return i32TaskNumber == o.i32TaskNumber && i64Start == o.i64Start && i64End == o.i64End
               && bScraped == o.bScraped;
    }
};

// What a find is to the raw file whose container names it. The history
// keeps these values: they never change meaning.
enum EPictureRole : int32_t
{
    RoleUnknown = 0,   // in no container, or the history does not say
    RolePreview = 1,   // the photo at the camera's preview size
    RoleThumbnail = 2, // the photo at thumbnail size
    RoleFullSize = 3,  // the photo as a JPEG of the sensor's full size (newer containers)
};

// One accepted fragment. Heap-allocated; whoever receives it owns it and its
// pThumbList. pPath must be the very pointer of the loaded task item, since
// the history database finds its PathID by pointer identity.
struct SFragmentFileInfo
{
    char *pPath = nullptr;
    int64_t i64StartPos = 0;
    int64_t i64EndPos = 0;
    int32_t i32Width = 0;
    int32_t i32Height = 0;
    QList<int32_t> *pThumbList = nullptr;
    int32_t i32FileID = 0;
    // What is known beyond the fragment (histories written before these
    // were kept give the unknown values):
    int64_t i64PictureEnd = 0; // just past the end marker closing the picture's last scan; 0 unknown
    int32_t i32Complete = -1;  // 1 the picture decoded whole, 0 damaged, -1 unknown
    int64_t i64RawStart = -1;  // the intact raw file the picture lies in; -1 none
    int64_t i64RawEnd = -1;
    // Source stretches of that file's raw data that could not be read: the
    // file is offered damaged, zeros in their place. Empty for a whole one.
    std::vector<std::pair<int64_t, int64_t>> vRawUnread;
    // The raw file's container that names the picture where it lies, intact
    // or not (the history keeps it beside the facts above):
    int64_t i64Container = -1;    // source offset of its header; -1 none or unknown
    int32_t i32ContainerRole = 0; // an EPictureRole
    // The camera and the time the photo was taken, from the raw file's
    // container when there is one, else from the picture's own Exif block;
    // empty when unknown (and in histories from before they were kept).
    QString qsCamera;
    QString qsTaken; // "2024-05-06T07:08:10", the camera's local time
};

// Announcement of one fragment to the results page, and one row of its table.
struct SShowInfo
{
    int32_t i32FileID = 0;
    int64_t i64Size = 0;
    int32_t i32Width = 0;
    int32_t i32Height = 0;
    int32_t i32Complete = -1; // as in SFragmentFileInfo
    bool bRawFile = false;    // a raw file holds the picture, offered whole or damaged
    bool bRawDamaged = false; // ... but some sectors of its raw data could not be read
    // Which raw file the picture belongs to: finds with the same source and
    // container are pictures of one photo.
    uint32_t u32SourceKey = 0; // qHash of the source's path
    int64_t i64Container = -1; // as in SFragmentFileInfo
    int32_t i32ContainerRole = RoleUnknown;
    // The raw file offered for the picture: with the source, what a
    // selection counts to tell files from finds.
    int64_t i64RawStart = -1;
    QString qsCamera; // as in SFragmentFileInfo
    QString qsTaken;
};

Q_DECLARE_METATYPE(SShowInfo)
