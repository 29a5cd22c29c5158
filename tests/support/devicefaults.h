#pragma once
// Failing media for tests, through the device layer's read filter: byte
// ranges that cannot be read, devices that answer short, and a hook before
// each read so that a test can act at an exact point of a scan. Plans are
// kept per source path; while none is set the filter is not installed.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace KVBDeviceFaults
{
struct SPlan
{
    // Half-open byte ranges [first, second) that cannot be read. A request
    // that reaches one returns what lies before it; a request that starts
    // inside one returns -1.
    std::vector<std::pair<int64_t, int64_t>> vUnreadable;
    // When above 0, a single read delivers at most this many bytes, as a
    // device that answers short would.
    int64_t i64MaxReadLength = 0;
    // Number of read calls made on handles of this path since the plan was
    // installed (counted by the filter, for tests to inspect).
    int64_t i64ReadCalls = 0;
    // Called before each read with its offset, on the reading thread.
    std::function<void(int64_t)> fnBeforeRead;
};
void setPlan(const std::string &strPath, const SPlan &sPlan);
// The plan of strPath with its read counter; an empty plan if none is set.
SPlan plan(const std::string &strPath);
void clear();
} // namespace KVBDeviceFaults
