// Failing media through the device layer's fault seam: unreadable blocks at
// seeded random places, short answers, and a source that shrinks, vanishes
// or stops answering while it is scanned. Whatever could be read is found at
// its true offset and exports byte for byte; the run always ends.

#include "DeviceLibrary/kvbdevice.h"
#include "devicefaults.h"
#include "Save/cschedule_video.h"
#include "arwfixture.h"
#include "reliabilitysupport.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <climits>
#include <algorithm>
#include <iostream>
#include <random>
#include <unistd.h>

using namespace ArwFixture;
using namespace Reliability;

namespace
{
// The first pass skips past what it cannot read; the second reads the
// skipped stretches again down to single sectors. Under the layer's fault
// plan exactly the 512-byte sectors that hold an unreadable byte stay
// unreadable; these are the sectors, merged, within a source of i64Size.
std::vector<Range> unreadableSectors(qint64 i64Size, const KVBDeviceFaults::SPlan &sPlan)
{
    std::vector<Range> v;
    for (const auto &r : sPlan.vUnreadable) {
        const qint64 a = r.first / 512 * 512;
        const qint64 b = r.second >= i64Size ? i64Size : (r.second + 511) / 512 * 512;
        if (a < b)
            v.push_back({a, b});
    }
    std::sort(v.begin(), v.end());
    std::vector<Range> vMerged;
    for (const Range &r : v) {
        if (!vMerged.empty() && vMerged.back().second >= r.first)
            vMerged.back().second = std::max(vMerged.back().second, r.second);
        else
            vMerged.push_back(r);
    }
    return vMerged;
}

std::vector<Range> readableUnder(qint64 i64Size, const KVBDeviceFaults::SPlan &sPlan)
{
    std::vector<Range> v;
    qint64 i64From = 0;
    for (const Range &r : unreadableSectors(i64Size, sPlan)) {
        if (i64From < r.first)
            v.push_back({i64From, r.first});
        i64From = r.second;
    }
    if (i64From < i64Size)
        v.push_back({i64From, i64Size});
    return v;
}

class FailingMedia : public ::testing::Test
{
protected:
    // Previews on a filler without markers, each start more than 5 MiB past
    // the previous preview's end, so every candidate's end is its own
    // stream's end marker.
    static void SetUpTestSuite()
    {
        if (!g_pSchedule)
            g_pSchedule = new CSchedule;
        s_pDir = new QTemporaryDir;
        s_pPreviews = new QList<SPlaced>;
        CImageBuilder builder(61, Filler::NoMarkers);
        std::mt19937_64 rng(61);
        qint64 i64At = 1000 + qint64(rng() % 5000);
        for (uint32_t u32Seed = 700; i64At < kImageSize - 2 * MiB; ++u32Seed) {
            ASSERT_TRUE(builder.addJpeg(i64At, previewJpeg(u32Seed), u32Seed));
            i64At = builder.usedEnd() + 5 * MiB + 1 + qint64(rng() % (900 * 1024));
        }
        *s_pPreviews = builder.placed();
        ASSERT_TRUE(builder.writeTo(image(), kImageSize));
    }
    static void TearDownTestSuite()
    {
        delete s_pPreviews;
        delete s_pDir;
    }
    void TearDown() override
    {
        KVBDeviceFaults::clear();
        g_pSchedule->mfCloseDatabase();
    }
    static QString image() { return s_pDir->filePath("card.img"); }

    // Previews lying wholly in what the scan could read.
    static QList<SPlaced> readablePreviews(const std::vector<Range> &vReadable)
    {
        QList<SPlaced> ql;
        for (const SPlaced &p : *s_pPreviews)
            if (contains(vReadable, p.i64Start, p.i64End))
                ql.append(p);
        return ql;
    }

    // The stored fragments against the previews: every readable preview
    // exactly once with its exact range, nothing at an offset where no
    // stream starts. Returns the stored fragments.
    QList<SStored> checkStored(const QList<SPlaced> &qlReadable, const std::string &strWhat)
    {
        const QList<SStored> qlStored = storedFragments();
        EXPECT_TRUE(duplicateStarts(qlStored).isEmpty()) << strWhat;
        QSet<qint64> setStarts;
        for (const SPlaced &p : *s_pPreviews)
            setStarts.insert(p.i64Start);
        for (const SStored &s : qlStored)
            EXPECT_TRUE(setStarts.contains(s.i64Start)) << strWhat << ": no stream starts at " << s;
        for (const SPlaced &p : qlReadable) {
            const SStored want{0, p.i64Start, p.i64End, kPreviewWidth, kPreviewHeight};
            EXPECT_TRUE(qlStored.contains(want)) << strWhat << ": lost the preview at " << p.i64Start;
        }
        return qlStored;
    }

    // Exports every stored fragment; readable previews must come out as the
    // very stream that was placed there.
    void checkExports(const QList<SStored> &qlStored, const QList<SPlaced> &qlReadable, const QString &qsFolder,
                      const std::string &strWhat)
    {
        QList<long> qlIds;
        for (const SStored &s : qlStored)
            qlIds.append(s.lId);
        const SExportResult r = exportFragments(qlIds, qsFolder);
        EXPECT_EQ(r.i32Failed, 0) << strWhat;
        for (const SStored &s : qlStored) {
            const QByteArray baOut = fileBytes(exportedName(qsFolder, s.lId));
            EXPECT_EQ(baOut, fileBytes(image(), s.i64Start, s.i64End - s.i64Start)) << strWhat << " " << s;
            for (const SPlaced &p : qlReadable) {
                if (p.i64Start == s.i64Start) {
                    EXPECT_EQ(baOut, previewJpeg(p.u32Seed)) << strWhat << " " << s;
                }
            }
        }
    }

    static constexpr qint64 kImageSize = 100 * MiB + 4321;
    static QTemporaryDir *s_pDir;
    static QList<SPlaced> *s_pPreviews;
    ScopedWorkDir m_dir;
};

QTemporaryDir *FailingMedia::s_pDir = nullptr;
QList<SPlaced> *FailingMedia::s_pPreviews = nullptr;
} // namespace

// Seeded plans: one to three unreadable runs (the first up to 300 KiB, the
// others up to 4 MiB, so that whole blocks fail too) anywhere (one
// seed starts with the first sector unreadable), every other seed also with
// a device that answers at most an odd number of bytes per read.
TEST_F(FailingMedia, SeededUnreadableBlocksAndShortReads)
{
    ASSERT_GE(s_pPreviews->size(), 12);
    const std::string strPath = QFile::encodeName(image()).toStdString();
    int i32Readable = 0, i32Found = 0;
    for (uint32_t u32Seed = 1; u32Seed <= 6; ++u32Seed) {
        std::mt19937_64 rng(u32Seed * 7919);
        KVBDeviceFaults::SPlan sPlan;
        const int i32Runs = 1 + int(rng() % 3);
        for (int i = 0; i < i32Runs; ++i) {
            const qint64 a = u32Seed == 3 && i == 0 ? 0 : qint64(rng() % uint64_t(kImageSize));
            sPlan.vUnreadable.push_back({a, a + 1 + qint64(rng() % (i == 0 ? 300 * 1024 : 4 * MiB))});
        }
        if (u32Seed % 2 == 0)
            sPlan.i64MaxReadLength = (4096 + qint64(rng() % (2 * MiB))) | 1;
        const std::vector<Range> vReadable = readableUnder(kImageSize, sPlan);
        const QList<SPlaced> qlReadable = readablePreviews(vReadable);
        KVBDeviceFaults::setPlan(strPath, sPlan);

        newHistory({item(image())});
        CEngineRun run;
        ASSERT_TRUE(run.openAndStart());
        run.waitOver();
        const std::string strWhat = "seed " + std::to_string(u32Seed);
        EXPECT_EQ(run.engine().mfGetProgress(), 1.0) << strWhat;
        EXPECT_LE(run.dMaxProgress, 1.0) << strWhat;
        if (sPlan.i64MaxReadLength > 0) {
            EXPECT_GT(KVBDeviceFaults::plan(strPath).i64ReadCalls, kImageSize / sPlan.i64MaxReadLength / 2);
        }

        std::vector<Range> vReported;
        for (const SUnreadableRange &r : run.engine().mfUnreadable())
            vReported.push_back({r.i64Start, r.i64End});
        EXPECT_EQ(vReported, unreadableSectors(kImageSize, sPlan)) << strWhat;
        const QList<SStored> qlStored = checkStored(qlReadable, strWhat);
        KVBDeviceFaults::clear();
        checkExports(qlStored, qlReadable, m_dir.file(QString("out%1").arg(u32Seed)), strWhat);
        i32Readable += qlReadable.size();
        i32Found += qlStored.size();
        std::cout << "[ faults ] " << strWhat << ": " << i32Runs << " unreadable runs, reads of at most "
                  << sPlan.i64MaxReadLength << " bytes; previews " << s_pPreviews->size() << ", readable "
                  << qlReadable.size() << ", found " << qlStored.size() << std::endl;
        g_pSchedule->mfCloseDatabase();
    }
    EXPECT_GT(i32Readable, 6 * s_pPreviews->size() / 3) << "the plans left too little to check";
    // A preview cut by a bad sector may still decode (the decoder accepts a
    // stream that ends early), so more may be found than were whole.
    EXPECT_GE(i32Found, i32Readable);
}

// The source changes under a paused scan that has made its first read: the
// file is cut short, its name is removed, or the device stops answering
// from some offset on. The run goes on to its end; what was readable is
// found exactly, and exports say which fragments could not be written.
TEST_F(FailingMedia, SourceShrinksVanishesOrDiesDuringTheScan)
{
    enum Change
    {
        Shrinks,
        Vanishes,
        DiesPast,
    };
    const qint64 i64Cut = 61 * MiB + 333;
    for (Change eChange : {Shrinks, Vanishes, DiesPast}) {
        const std::string strWhat = eChange == Shrinks ? "shrinks" : eChange == Vanishes ? "vanishes" : "dies";
        const QString qsCopy = m_dir.file(QString::fromStdString(strWhat) + ".img");
        ASSERT_TRUE(QFile::copy(image(), qsCopy));
        const std::string strCopy = QFile::encodeName(qsCopy).toStdString();
        KVBDeviceFaults::setPlan(strCopy, KVBDeviceFaults::SPlan()); // counts reads

        newHistory({item(qsCopy)});
        CEngineRun run;
        ASSERT_TRUE(run.openAndStart());
        while (KVBDeviceFaults::plan(strCopy).i64ReadCalls == 0 && run.engine().mfGetState() != 0)
            QThread::usleep(50);
        run.engine().mfPause();
        ASSERT_EQ(run.engine().mfGetState(), 1) << strWhat;
        // The scan has read 9 MiB and then 3 MiB per read, and reads at most
        // once more before it stops at its pause: all of it before the cut.
        const qint64 i64Reads = KVBDeviceFaults::plan(strCopy).i64ReadCalls + 1;
        ASSERT_LT(9 * MiB + (i64Reads - 1) * 3 * MiB, i64Cut) << "the scan ran too far before its pause";

        KVBDeviceFaults::SPlan sLost;
        sLost.vUnreadable = {{i64Cut, LLONG_MAX}};
        std::vector<Range> vReadable = readableUnder(kImageSize, sLost);
        if (eChange == Shrinks) {
            ASSERT_EQ(::truncate(strCopy.c_str(), i64Cut), 0);
        } else if (eChange == Vanishes) {
            ASSERT_EQ(::link(strCopy.c_str(), (strCopy + ".kept").c_str()), 0);
            ASSERT_EQ(::unlink(strCopy.c_str()), 0);
            vReadable.clear(); // candidates re-read by name are gone
        } else {
            KVBDeviceFaults::setPlan(strCopy, sLost);
        }
        run.engine().mfContinue();
        run.waitOver();
        EXPECT_EQ(run.engine().mfGetProgress(), 1.0) << strWhat;

        const QList<SPlaced> qlReadable = readablePreviews(vReadable);
        const QList<SStored> qlStored = checkStored(qlReadable, strWhat);
        for (const SStored &s : qlStored) {
            if (eChange == Vanishes) { // whatever was found is exact
                EXPECT_EQ(s.i64End - s.i64Start, fileBytes(image(), s.i64Start, 4 * MiB).indexOf("\xFF\xD9") + 2) << s;
            } else {
                EXPECT_LT(s.i64Start, i64Cut) << strWhat << " " << s;
            }
        }
        KVBDeviceFaults::clear();

        QList<long> qlIds;
        int i32Beyond = 0;
        for (const SStored &s : qlStored) {
            qlIds.append(s.lId);
            i32Beyond += s.i64End > i64Cut ? 1 : 0;
        }
        const QString qsOut = m_dir.file(QString::fromStdString(strWhat));
        const SExportResult r = exportFragments(qlIds, qsOut);
        EXPECT_EQ(r.i32Requested, qlStored.size());
        if (eChange == Shrinks) {
            EXPECT_EQ(r.i32Failed, i32Beyond) << "only fragments past the cut are missing";
        } else if (eChange == Vanishes) {
            EXPECT_EQ(r.i32Failed, qlStored.size());
            EXPECT_TRUE(QDir(qsOut).entryList(QDir::Files).isEmpty()) << "files made for a missing source";
            // The source comes back: everything found exports.
            ASSERT_EQ(::rename((strCopy + ".kept").c_str(), strCopy.c_str()), 0);
            EXPECT_EQ(exportFragments(qlIds, qsOut).i32Failed, 0);
        } else {
            EXPECT_EQ(r.i32Failed, 0);
        }
        for (const SStored &s : qlStored) {
            if (eChange == Shrinks && s.i64End > i64Cut)
                continue;
            EXPECT_EQ(fileBytes(exportedName(qsOut, s.lId)), fileBytes(image(), s.i64Start, s.i64End - s.i64Start))
                << strWhat << " " << s;
        }
        std::cout << "[ faults ] source " << strWhat << " during the scan: previews " << s_pPreviews->size()
                  << ", readable " << qlReadable.size() << ", found " << qlStored.size() << ", export failures "
                  << r.i32Failed << std::endl;
        g_pSchedule->mfCloseDatabase();
        QFile::remove(qsCopy);
    }
}

// A source whose every read fails: the second pass gives up within its read
// budget, reports the whole source as unreadable and the run ends.
TEST_F(FailingMedia, DeadSourceEndsWithinItsBudget)
{
    const std::string strPath = QFile::encodeName(image()).toStdString();
    KVBDeviceFaults::SPlan sPlan;
    sPlan.vUnreadable = {{0, LLONG_MAX}};
    KVBDeviceFaults::setPlan(strPath, sPlan);
    newHistory({item(image())});
    CEngineRun run;
    const qint64 i64Budget = 3000;
    run.engine().mfSetScrapeBudget(i64Budget, 60LL * 1000 * 1000 * 1000);
    ASSERT_TRUE(run.openAndStart());
    run.waitOver();
    EXPECT_EQ(run.engine().mfGetProgress(), 1.0);
    EXPECT_LE(run.engine().mfScrapeReads(), i64Budget);
    const qint64 i64FirstPass = (kImageSize + 33 * MiB - 1) / (33 * MiB);
    EXPECT_LE(KVBDeviceFaults::plan(strPath).i64ReadCalls, i64Budget + i64FirstPass);
    ASSERT_EQ(run.engine().mfUnreadable().size(), 1u);
    EXPECT_EQ(run.engine().mfUnreadable()[0].i64Start, 0);
    EXPECT_EQ(run.engine().mfUnreadable()[0].i64End, kImageSize);
    EXPECT_EQ(run.engine().mfUnreadableSectors(), (kImageSize + 511) / 512);
    EXPECT_TRUE(storedFragments().isEmpty());
    std::cout << "[ faults ] dead source: " << run.engine().mfScrapeReads() << " reads in the second pass, "
              << run.engine().mfScrapeTimeNs() / 1e6 << " ms" << std::endl;
}
