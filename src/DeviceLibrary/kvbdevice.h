#pragma once
// Raw, read-only access to disks, volumes and image files, and the size of a
// source by its path. The engine and the selection page need nothing more
// from the storage layer than these five calls.

#include <cstdint>
#include <string>

struct KVBCIOSystemDevice; // opaque

// Only reading an existing source is supported; these are the values callers
// pass (generic read access, open an existing source).
using KVBEAccessFlag = uint32_t;
using KVBEOpenMethod = uint32_t;
constexpr KVBEAccessFlag KVB_ACCESS_GENERIC_READ = 0x80000000u;
constexpr KVBEOpenMethod KVB_OPEN_EXISTING = 3u;

// A new handle for the path, not yet opened; null for a null path or one of
// 1024 bytes or more.
KVBCIOSystemDevice *KVBfIOSystemDevice_new_not_open(const char *pPath);

// 0 when the source is open for reading (a regular file or a block device);
// non-zero for any failure or for access flags and methods other than the
// two above.
int KVBfIOSystemDevice_open(KVBCIOSystemDevice *pDevice, KVBEAccessFlag eAccess, KVBEOpenMethod eMethod);

// Reads up to u32Length bytes at i64Offset. Returns the count placed in
// pBuffer: the full length unless the source ends first or an I/O error
// stops the read (then what was read before it); 0 or less when nothing
// could be read.
int64_t KVBfIOSystemDevice_read_from(KVBCIOSystemDevice *pDevice, void *pBuffer, int64_t i64Offset, uint32_t u32Length);

// As KVBfIOSystemDevice_read_from, for reading a failing stretch again: on
// a block device the read goes to the device itself, past the page cache,
// in whole logical sectors, so that a bad sector costs that sector alone and
// not the whole cached block around it. Image files are read as usual.
int64_t KVBfIOSystemDevice_read_uncached(KVBCIOSystemDevice *pDevice, void *pBuffer, int64_t i64Offset,
                                         uint32_t u32Length);

// Size in bytes of the open source now (a file may have been cut short, a
// card pulled out since it was opened); 0 when it cannot be told.
int64_t KVBfIOSystemDevice_size(KVBCIOSystemDevice *pDevice);

// Closes and frees *ppDevice and sets it to null; a null handle is fine.
void KVBfIOSystemDevice_delete(KVBCIOSystemDevice **ppDevice);

// Size in bytes of a regular file or block device; 0 when the path cannot be
// opened or names anything else.
int64_t KVBfIODeviceSizeThroughPath(const char *pPath);

// The one seam for tests that need failing media where a real failing card
// cannot be had: called before each read with the source's path, the offset
// and the length asked for; returns how many bytes from the offset the read
// may deliver (at most the length asked for), or -1 to fail it. None is
// set in the programs; while none is, a read costs one atomic load more.
using KVBReadFilter = int64_t (*)(const std::string &strPath, int64_t i64Offset, uint32_t u32Length);
void KVBfSetReadFilter(KVBReadFilter fnFilter);
