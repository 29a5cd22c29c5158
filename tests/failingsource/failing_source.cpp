// A card reader that fails the way real ones do, for tests and benchmarks:
// serves one file, card.img, whose bytes come from an image file, through
// the kernel (FUSE, direct I/O, so every read reaches this program with the
// offset and length the reader asked for). A map file says which requests
// fail, answer short or answer slowly; it is read again whenever it changes,
// so a test can change the card while it is being read.
//
// usage: failing_source [--map FILE] [--log FILE] [--lifetime SECONDS] IMAGE MOUNTPOINT
//
// Map lines (numbers in bytes, '#' starts a comment):
//   eio START END        the sectors (of 512 bytes) holding [START, END) are
//                        bad: a request that starts in one fails with EIO,
//                        one that reaches one returns the bytes before it
//   short N              a request returns at most N bytes
//   slow START END MS    a request touching [START, END) takes MS ms longer
//   dead-after OFFSET    once a request has reached OFFSET, every later
//                        request fails (a card that stops answering)
//   size N               the card holds only its first N bytes (it shrank)
//   gone                 every request fails with ENODEV (the card was pulled)
// The log gets one line per request: "OFFSET LENGTH ANSWER" (bytes or -errno).
// The program ends by itself after --lifetime seconds (default 600), so a
// test that dies cannot leave it mounted for ever.

#define FUSE_USE_VERSION 31

#include <fuse3/fuse.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
const char *const kFileName = "card.img";

struct SRange
{
    int64_t i64Start;
    int64_t i64End;
};

struct SMap
{
    std::vector<SRange> vEio;
    std::vector<std::pair<SRange, int64_t>> vSlow;
    int64_t i64Short = 0;
    int64_t i64DeadAfter = -1;
    int64_t i64Size = -1;
    bool bGone = false;
};

struct SState
{
    int iImage = -1;
    int64_t i64ImageSize = 0;
    std::string strMap;
    FILE *pLog = nullptr;
    std::mutex mutex; // map, its identity, dead flag and log
    SMap sMap;
    struct timespec tsMapTime = {0, 0};
    ino_t inoMap = 0;
    off_t offMapSize = -1;
    bool bDead = false;
} g_state;

SMap parseMap(const std::string &strPath)
{
    SMap sMap;
    std::ifstream in(strPath);
    std::string strLine;
    while (std::getline(in, strLine)) {
        strLine = strLine.substr(0, strLine.find('#'));
        std::istringstream words(strLine);
        std::string strWord;
        if (!(words >> strWord))
            continue;
        int64_t a = 0, b = 0, c = 0;
        if (strWord == "eio" && words >> a >> b)
            sMap.vEio.push_back({a / 512 * 512, b > INT64_MAX - 511 ? b : (b + 511) / 512 * 512}); // whole sectors
        else if (strWord == "slow" && words >> a >> b >> c)
            sMap.vSlow.push_back({{a, b}, c});
        else if (strWord == "short" && words >> a)
            sMap.i64Short = a;
        else if (strWord == "dead-after" && words >> a)
            sMap.i64DeadAfter = a;
        else if (strWord == "size" && words >> a)
            sMap.i64Size = a;
        else if (strWord == "gone")
            sMap.bGone = true;
        else
            std::fprintf(stderr, "failing_source: map line not understood: %s\n", strLine.c_str());
    }
    return sMap;
}

// Caller holds the mutex. Reads the map again when its file changed.
const SMap &currentMap()
{
    struct stat st;
    if (!g_state.strMap.empty() && ::stat(g_state.strMap.c_str(), &st) == 0
        && (st.st_ino != g_state.inoMap || st.st_size != g_state.offMapSize
            || st.st_mtim.tv_sec != g_state.tsMapTime.tv_sec || st.st_mtim.tv_nsec != g_state.tsMapTime.tv_nsec)) {
        g_state.sMap = parseMap(g_state.strMap);
        g_state.inoMap = st.st_ino;
        g_state.offMapSize = st.st_size;
        g_state.tsMapTime = st.st_mtim;
    }
    return g_state.sMap;
}

int64_t cardSize(const SMap &sMap)
{
    return sMap.i64Size >= 0 ? std::min(sMap.i64Size, g_state.i64ImageSize) : g_state.i64ImageSize;
}

int opGetattr(const char *pPath, struct stat *pStat, struct fuse_file_info *)
{
    std::memset(pStat, 0, sizeof(*pStat));
    if (std::strcmp(pPath, "/") == 0) {
        pStat->st_mode = S_IFDIR | 0755;
        pStat->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(pPath + 1, kFileName) != 0)
        return -ENOENT;
    std::lock_guard<std::mutex> lock(g_state.mutex);
    if (currentMap().bGone)
        return -ENODEV;
    pStat->st_mode = S_IFREG | 0444;
    pStat->st_nlink = 1;
    pStat->st_size = cardSize(currentMap());
    return 0;
}

int opReaddir(const char *pPath, void *pBuffer, fuse_fill_dir_t fnFill, off_t, struct fuse_file_info *,
              enum fuse_readdir_flags)
{
    if (std::strcmp(pPath, "/") != 0)
        return -ENOENT;
    fnFill(pBuffer, ".", nullptr, 0, FUSE_FILL_DIR_PLUS);
    fnFill(pBuffer, "..", nullptr, 0, FUSE_FILL_DIR_PLUS);
    fnFill(pBuffer, kFileName, nullptr, 0, FUSE_FILL_DIR_PLUS);
    return 0;
}

int opOpen(const char *pPath, struct fuse_file_info *pInfo)
{
    if (std::strcmp(pPath + 1, kFileName) != 0)
        return -ENOENT;
    if ((pInfo->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    // Every read comes here as asked: no page cache, no read-ahead.
    pInfo->direct_io = 1;
    pInfo->keep_cache = 0;
    return 0;
}

int answer(int64_t i64Offset, size_t uLength, char *pBuffer)
{
    int64_t i64End = i64Offset + int64_t(uLength);
    int64_t i64SlowMs = 0;
    {
        std::lock_guard<std::mutex> lock(g_state.mutex);
        const SMap &sMap = currentMap();
        if (sMap.bGone)
            return -ENODEV;
        if (g_state.bDead)
            return -EIO;
        if (sMap.i64DeadAfter >= 0 && i64End > sMap.i64DeadAfter) {
            g_state.bDead = true;
            if (i64Offset >= sMap.i64DeadAfter)
                return -EIO;
            i64End = sMap.i64DeadAfter;
        }
        for (const auto &slow : sMap.vSlow)
            if (slow.first.i64Start < i64End && i64Offset < slow.first.i64End)
                i64SlowMs = std::max(i64SlowMs, slow.second);
        bool bFails = false;
        for (const SRange &r : sMap.vEio) {
            if (r.i64Start <= i64Offset && i64Offset < r.i64End)
                bFails = true;
            if (i64Offset < r.i64Start && r.i64Start < i64End)
                i64End = r.i64Start;
        }
        if (bFails)
            i64End = -1;
        else {
            if (sMap.i64Short > 0)
                i64End = std::min(i64End, i64Offset + sMap.i64Short);
            i64End = std::min(i64End, cardSize(sMap));
        }
    }
    if (i64SlowMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(i64SlowMs));
    if (i64End < 0)
        return -EIO;
    if (i64End <= i64Offset)
        return 0;
    int64_t i64Done = 0;
    while (i64Done < i64End - i64Offset) {
        const ssize_t n =
            ::pread(g_state.iImage, pBuffer + i64Done, size_t(i64End - i64Offset - i64Done), i64Offset + i64Done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return i64Done > 0 ? int(i64Done) : (n < 0 ? -errno : 0);
        i64Done += n;
    }
    return int(i64Done);
}

int opRead(const char *, char *pBuffer, size_t uLength, off_t offOffset, struct fuse_file_info *)
{
    const int iAnswer = answer(offOffset, uLength, pBuffer);
    if (g_state.pLog) {
        std::lock_guard<std::mutex> lock(g_state.mutex);
        std::fprintf(g_state.pLog, "%lld %zu %d\n", static_cast<long long>(offOffset), uLength, iAnswer);
        std::fflush(g_state.pLog);
    }
    return iAnswer;
}

int usage()
{
    std::fprintf(stderr, "usage: failing_source [--map FILE] [--log FILE] [--lifetime SECONDS] IMAGE MOUNTPOINT\n");
    return 2;
}
} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> vPlain;
    int iLifetime = 600;
    std::string strLog;
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        if ((strArg == "--map" || strArg == "--log" || strArg == "--lifetime") && i + 1 < argc) {
            const std::string strValue = argv[++i];
            // The mount may change the working folder: absolute paths.
            char *pAbsolute = ::realpath(strValue.c_str(), nullptr);
            const std::string strFull = pAbsolute ? pAbsolute : strValue;
            std::free(pAbsolute);
            if (strArg == "--map")
                g_state.strMap = strFull;
            else if (strArg == "--log")
                strLog = strValue;
            else
                iLifetime = std::max(1, std::atoi(strValue.c_str()));
        } else if (strArg.rfind("--", 0) == 0) {
            return usage();
        } else {
            vPlain.push_back(strArg);
        }
    }
    if (vPlain.size() != 2)
        return usage();
    g_state.iImage = ::open(vPlain[0].c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (g_state.iImage < 0 || fstat(g_state.iImage, &st) != 0) {
        std::fprintf(stderr, "failing_source: cannot open %s: %s\n", vPlain[0].c_str(), std::strerror(errno));
        return 1;
    }
    g_state.i64ImageSize = st.st_size;
    if (!strLog.empty() && !(g_state.pLog = std::fopen(strLog.c_str(), "w"))) {
        std::fprintf(stderr, "failing_source: cannot write %s\n", strLog.c_str());
        return 1;
    }
    // A test that dies takes the card with it, and a card is never left
    // mounted longer than its lifetime: the alarm ends the program, and
    // auto_unmount has the mount removed when it ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    alarm(unsigned(iLifetime));

    struct fuse_operations ops;
    std::memset(&ops, 0, sizeof(ops));
    ops.getattr = opGetattr;
    ops.readdir = opReaddir;
    ops.open = opOpen;
    ops.read = opRead;
    std::string strProgram = argv[0];
    std::string strMount = vPlain[1];
    std::string strForeground = "-f";
    std::string strOptions = "-o";
    std::string strOptionList = "ro,auto_unmount,max_threads=16,attr_timeout=0,entry_timeout=0,fsname=failing_source";
    char *apArgs[] = {strProgram.data(),    strForeground.data(), strOptions.data(),
                      strOptionList.data(), strMount.data(),      nullptr};
    return fuse_main(5, apArgs, &ops, nullptr);
}
