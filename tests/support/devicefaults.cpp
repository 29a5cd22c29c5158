/*
 * Injects read faults per source path for tests. setPlan stores a plan under the lock and installs
 * filter as the device layer's read filter. filter consults that plan on each read to count the
 * read and to shorten or refuse it. plan hands back a copy with its counter, and clear drops every
 * plan and removes the filter.
 */
#include "devicefaults.h"

#include "DeviceLibrary/kvbdevice.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace
{
std::mutex g_mutex;
std::map<std::string, KVBDeviceFaults::SPlan> g_mapPlans;

int64_t filter(const std::string &strPath, int64_t i64Offset, uint32_t u32Length)
{
    std::function<void(int64_t)> fnBeforeRead;
    int64_t i64Allowed = u32Length;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_mapPlans.find(strPath);
        // A path without a plan reads in full, and its calls are not counted.
        if (it == g_mapPlans.end())
            return u32Length;
        KVBDeviceFaults::SPlan &sPlan = it->second;
        ++sPlan.i64ReadCalls;
        fnBeforeRead = sPlan.fnBeforeRead;
        int64_t i64End = i64Offset + u32Length;
        // With [1000, 2000) unreadable, a read of 1024 bytes at 500 is cut to 500 bytes, ending
        // where the range begins; a read at 1500 gets -1.
        for (const auto &range : sPlan.vUnreadable) {
            if (range.first <= i64Offset && i64Offset < range.second)
                i64Allowed = -1;
            if (i64Offset < range.first && range.first < i64End)
                i64End = range.first;
        }
        if (sPlan.i64MaxReadLength > 0)
            i64End = std::min(i64End, i64Offset + sPlan.i64MaxReadLength);
        if (i64Allowed >= 0)
            i64Allowed = i64End - i64Offset;
    }
    // Outside the lock: the test's code may look at the plan.
    if (fnBeforeRead)
        fnBeforeRead(i64Offset);
    return i64Allowed;
}
} // namespace

namespace KVBDeviceFaults
{
void setPlan(const std::string &strPath, const SPlan &sPlan)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_mapPlans[strPath] = sPlan;
    g_mapPlans[strPath].i64ReadCalls = 0;
    KVBfSetReadFilter(&filter);
}

SPlan plan(const std::string &strPath)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_mapPlans.find(strPath);
    return it == g_mapPlans.end() ? SPlan() : it->second;
}

void clear()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_mapPlans.clear();
    KVBfSetReadFilter(nullptr);
}
} // namespace KVBDeviceFaults
