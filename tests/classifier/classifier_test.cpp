// The JPEG marker classifier: its acceptance rules, its guard contract, and
// the vector path against a plain byte-by-byte reading of the rules.

#include "RawFile/findmarker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <random>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

constexpr int32_t kGuard = CMarkerFinder::MARKER_GUARD;
// Every path of the classifier: the one chosen at start-up, and each one
// by itself (the 32-byte one runs only where the processor has AVX2).
constexpr int32_t (*kAllPaths[])(const unsigned char *, int32_t,
                                 int32_t *) = {&CMarkerFinder::mfFindMarker, &CMarkerFinder::mfFindMarkerPortable,
                                               &CMarkerFinder::mfFindMarkerSse2, &CMarkerFinder::mfFindMarkerAvx2};

// The rules written out as plainly as possible, one position at a time.
int32_t referenceFindMarker(const unsigned char *p0, int32_t len, int32_t *off)
{
    int32_t i = 0;
    for (; i + 100 <= len; ++i) {
        const unsigned char *p = p0 + i;
        if (p[0] != 0xFF)
            continue;
        if (p[1] == 0xD9) {
            *off = i;
            return 1;
        }
        if (p[1] != 0xD8 || p[2] != 0xFF || p[3] == 0xE1 || (p[3] == 0xEC && p[6] == 0x68))
            continue;
        int32_t k = 2;
        bool start = false;
        while (true) {
            if (k >= 3072) {
                start = true;
                break;
            }
            unsigned m = p[k + 1];
            if (m == 0xDB || (m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
                k = k + 2 + (p[k + 2] * 256 + p[k + 3]);
                if (p[k] == 0xFF)
                    continue;
                start = k >= 3072;
                break;
            }
            start = (m == 0xC0 || m == 0xC4);
            break;
        }
        if (start) {
            *off = i;
            return 0;
        }
    }
    *off = len < 100 ? 0 : i;
    return 4;
}

// A zeroed buffer of len bytes followed by the guard space the contract asks for.
Bytes withGuard(int32_t len)
{
    return Bytes(static_cast<size_t>(len) + kGuard + 16, 0);
}

void put(Bytes &b, size_t at, std::initializer_list<int> bytes)
{
    for (int v : bytes)
        b[at++] = static_cast<unsigned char>(v);
}

struct Case
{
    const char *name;
    int32_t len;
    std::vector<std::pair<size_t, std::vector<int>>> writes;
    int32_t result;
    int32_t offset;
};

void apply(Bytes &b, const Case &c)
{
    for (const auto &w : c.writes)
        for (size_t j = 0; j < w.second.size(); ++j)
            b[w.first + j] = static_cast<unsigned char>(w.second[j]);
}

std::vector<int> app0Reaching(int32_t landing)
{
    // FF E0 with a length that carries the walk from k = 2 to `landing`.
    const int32_t seg = landing - 4;
    return {0xFF, 0xD8, 0xFF, 0xE0, seg >> 8, seg & 0xFF};
}

} // namespace

TEST(FindMarker, RulesTable)
{
    const std::vector<Case> cases = {
        {"length 99 examines nothing", 99, {{0, {0xFF, 0xD9}}}, 4, 0},
        {"length 100 examines position 0 only", 100, {{1, {0xFF, 0xD9}}}, 4, 1},
        {"length 100 finds an end at 0", 100, {{0, {0xFF, 0xD9}}}, 1, 0},
        {"end at 0 whatever follows", 300, {{0, {0xFF, 0xD9, 0xFF, 0xD8, 0xFF, 0xC0}}}, 1, 0},
        {"nothing in zeros", 1000, {}, 4, 901},
        {"exif first is no start", 300, {{10, {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x02, 0xFF, 0xC0}}}, 4, 201},
        {"exif skipped, later end found", 300, {{10, {0xFF, 0xD8, 0xFF, 0xE1}}, {50, {0xFF, 0xD9}}}, 1, 50},
        {"APP12 with 0x68 is no start",
         300,
         {{0, {0xFF, 0xD8, 0xFF, 0xEC, 0x00, 0x11, 0x68}}, {21, {0xFF, 0xC0}}},
         4,
         201},
        {"APP12 with 0x44 is skipped",
         300,
         {{0, {0xFF, 0xD8, 0xFF, 0xEC, 0x00, 0x11, 0x44}}, {21, {0xFF, 0xC0}}},
         0,
         0},
        {"DHT at once", 200, {{7, {0xFF, 0xD8, 0xFF, 0xC4}}}, 0, 7},
        {"SOF0 at once", 200, {{7, {0xFF, 0xD8, 0xFF, 0xC0}}}, 0, 7},
        {"progressive is no start", 200, {{7, {0xFF, 0xD8, 0xFF, 0xC2}}}, 4, 101},
        {"restart interval first is no start", 200, {{7, {0xFF, 0xD8, 0xFF, 0xDD}}}, 4, 101},
        {"DQT then SOF0", 300, {{0, {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43}}, {71, {0xFF, 0xC0}}}, 0, 0},
        {"DQT then a non-marker byte", 300, {{0, {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43}}, {71, {0x00, 0xC0}}}, 4, 201},
        {"COM then DHT", 300, {{0, {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x04, 0x41, 0x42, 0xFF, 0xC4}}}, 0, 0},
        {"DQT then SOF2", 300, {{0, {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43}}, {71, {0xFF, 0xC2}}}, 4, 201},
        {"walk lands on 3072, any byte there", 200, {{0, app0Reaching(3072)}}, 0, 0},
        {"walk lands on 3071 on a non-marker", 200, {{0, app0Reaching(3071)}}, 4, 101},
        {"walk lands on 3071 on FF then junk", 200, {{0, app0Reaching(3071)}, {3071, {0xFF, 0x00}}}, 4, 101},
        {"walk lands on 3071 on FF C0", 200, {{0, app0Reaching(3071)}, {3071, {0xFF, 0xC0}}}, 0, 0},
        {"walk beyond 3072", 200, {{0, app0Reaching(5000)}}, 0, 0},
        {"fill byte after the first marker", 200, {{0, {0xFF, 0xD8, 0xFF, 0xFF, 0xC0}}}, 4, 101},
        {"FF D8 FF D9 is an end two bytes on", 200, {{30, {0xFF, 0xD8, 0xFF, 0xD9}}}, 1, 32},
        {"FF D8 without FF", 200, {{30, {0xFF, 0xD8, 0x00, 0xC0}}}, 4, 101},
        {"end in the last examined position", 1000, {{900, {0xFF, 0xD9}}}, 1, 900},
        {"end one past the last examined position", 1000, {{901, {0xFF, 0xD9}}}, 4, 901},
        {"start in the last 99 bytes is not seen", 1000, {{950, {0xFF, 0xD8, 0xFF, 0xC0}}}, 4, 901},
        {"FF FF D9 finds the end at the second FF", 200, {{10, {0xFF, 0xFF, 0xD9}}}, 1, 11},
    };
    for (const Case &c : cases) {
        Bytes b = withGuard(c.len);
        apply(b, c);
        for (auto fn : kAllPaths) {
            int32_t off = -7;
            EXPECT_EQ(fn(b.data(), c.len, &off), c.result) << c.name;
            EXPECT_EQ(off, c.offset) << c.name;
        }
        int32_t refOff = -7;
        EXPECT_EQ(referenceFindMarker(b.data(), c.len, &refOff), c.result) << "reference: " << c.name;
        EXPECT_EQ(refOff, c.offset) << "reference: " << c.name;
    }
}

TEST(FindMarker, HitIsFoundAgainOnlyFromItself)
{
    Bytes b = withGuard(400);
    put(b, 40, {0xFF, 0xD8, 0xFF, 0xC0});
    int32_t off = 0;
    ASSERT_EQ(CMarkerFinder::mfFindMarker(b.data(), 400, &off), 0);
    ASSERT_EQ(off, 40);
    EXPECT_EQ(CMarkerFinder::mfFindMarker(b.data() + 40, 360, &off), 0);
    EXPECT_EQ(off, 0);
    EXPECT_EQ(CMarkerFinder::mfFindMarker(b.data() + 41, 359, &off), 4);
    EXPECT_EQ(off, 359 - 99);
}

// The farthest read is p[68,608]: a page that cannot be read starts right
// after that byte, and the classifier must never touch it.
TEST(FindMarker, StaysInsideTheGuardContract)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const int32_t len = 4096;
    const size_t readable = static_cast<size_t>(len - 100) + kGuard + 1; // last examined + 68,608, inclusive
    const size_t mapped = (readable + page - 1) / page * page + page;
    void *map = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    unsigned char *end = static_cast<unsigned char *>(map) + (mapped - page);
    ASSERT_EQ(mprotect(end, page, PROT_NONE), 0);
    unsigned char *p = end - readable; // p[readable] is the first unreadable byte

    // Every position holds a start whose walk goes as far as it can: APP0
    // segments of 3,067 bytes to k = 3071, then one of 65,535.
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        for (size_t i = 0; i < readable; ++i)
            p[i] = static_cast<unsigned char>(rng() & 0xFF);
        // Round 0 puts the start on the last examined position, so that its
        // walk ends on the very last readable byte.
        const int32_t at = round == 0 ? len - 100 : static_cast<int32_t>(rng() % (len - 99));
        unsigned char *q = p + at;
        const unsigned char walk[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x0B, 0xFB};
        memcpy(q, walk, sizeof walk);
        q[3071] = 0xFF;
        q[3072] = 0xE0;
        q[3073] = 0xFF;
        q[3074] = 0xFF;
        for (auto fn : kAllPaths) {
            int32_t pos = 0;
            int32_t off = 0;
            int32_t r;
            // Walk the whole run like the detection pass does.
            while ((r = fn(p + pos, len - pos, &off)) != 4)
                pos += off + 1;
        }
    }
    munmap(map, mapped);
    SUCCEED() << "no read past the guard space";
}

// Seeded random buffers with planted markers, walked the way the detection
// pass walks them, must give the same hits on all three implementations.
TEST(FindMarker, VectorAndPortablePathsMatchReference)
{
    std::mt19937 rng(20261216);
    const std::vector<std::vector<int>> plants = {
        {0xFF, 0xD9},
        {0xFF, 0xD8, 0xFF, 0xC0},
        {0xFF, 0xD8, 0xFF, 0xC4},
        {0xFF, 0xD8, 0xFF, 0xE1},
        {0xFF, 0xD8, 0xFF, 0xEC, 0x00, 0x11, 0x68},
        {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43},
        {0xFF, 0xD8, 0xFF, 0xE0, 0x0B, 0xFC}, // lands exactly on 3072
        {0xFF, 0xD8, 0xFF, 0xE0, 0x0B, 0xFB}, // lands on 3071
        {0xFF, 0xD8, 0xFF, 0xD9},
        {0xFF, 0xFF, 0xFF, 0xD8, 0xFF, 0xC0},
        {0xFF, 0xD8},
    };
    int64_t hits = 0;
    for (int round = 0; round < 600; ++round) {
        const int32_t len = round < 40 ? 95 + round : static_cast<int32_t>(100 + rng() % 20000);
        Bytes b = withGuard(len);
        const int mode = round % 4;
        for (size_t i = 0; i < b.size(); ++i) {
            unsigned v = rng();
            // Mostly random, sometimes long runs of 0xFF, sometimes mostly FF D8/D9.
            b[i] = mode == 1   ? (v % 3 ? 0xFF : v >> 8)
                   : mode == 2 ? (v % 2 ? 0xFF : (v & 0x100 ? 0xD8 : 0xD9))
                               : v >> 8;
        }
        const int nPlants = static_cast<int>(rng() % 40);
        for (int k = 0; k < nPlants; ++k) {
            const auto &pl = plants[rng() % plants.size()];
            // Favour the ends of the buffer: the last 100 bytes and the edges of 16- and 32-byte blocks.
            size_t at = rng() % 3 == 0 ? static_cast<size_t>(std::max(0, len - 110)) + rng() % 12
                                       : rng() % static_cast<size_t>(len);
            for (size_t j = 0; j < pl.size() && at + j < b.size(); ++j)
                b[at + j] = static_cast<unsigned char>(pl[j]);
            if (pl.size() == 6 && pl[3] == 0xE0 && at + 3075 < b.size() && rng() % 2)
                b[at + 3071] = 0xFF; // make the 3071 landing walk on
        }

        int32_t pos = 0;
        while (true) {
            int32_t oRef = -1, oFast = -1, oPort = -1;
            const int32_t rRef = referenceFindMarker(b.data() + pos, len - pos, &oRef);
            const int32_t rFast = CMarkerFinder::mfFindMarker(b.data() + pos, len - pos, &oFast);
            const int32_t rPort = CMarkerFinder::mfFindMarkerPortable(b.data() + pos, len - pos, &oPort);
            ASSERT_EQ(rFast, rRef) << "round " << round << " pos " << pos;
            ASSERT_EQ(oFast, oRef) << "round " << round << " pos " << pos;
            ASSERT_EQ(rPort, rRef) << "round " << round << " pos " << pos;
            ASSERT_EQ(oPort, oRef) << "round " << round << " pos " << pos;
            for (auto fn : {&CMarkerFinder::mfFindMarkerSse2, &CMarkerFinder::mfFindMarkerAvx2}) {
                int32_t oVec = -1;
                ASSERT_EQ(fn(b.data() + pos, len - pos, &oVec), rRef) << "round " << round << " pos " << pos;
                ASSERT_EQ(oVec, oRef) << "round " << round << " pos " << pos;
            }
            if (rRef == 4)
                break;
            ++hits;
            pos += oRef + 1;
        }
    }
    EXPECT_GT(hits, 10000); // the planted and random markers were really exercised
    if (!CMarkerFinder::mfHasAvx2())
        std::cout << "[ note ] no AVX2 here: its path ran as the 16-byte one\n";
}
