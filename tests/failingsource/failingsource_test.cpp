// tarnwick-cli, a real process, on a card that fails in the kernel: chosen
// sectors of a FUSE file answer with I/O errors or short, a card whose every
// read fails, and a loop device on top of the card for the block-device
// path. Every preview that overlaps no unreadable sector is found at its
// true offset, and the sectors reported unreadable are exactly the bad ones.

#include "RawFile/crawdatachecker.h"
#include "arwfixture.h"
#include "cfailingcard.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace ArwFixture;

namespace
{
constexpr qint64 MiB = 1024 * 1024;
using Range = std::pair<int64_t, int64_t>;

struct SFind
{
    qint64 i64Start = 0;
    qint64 i64End = 0;
    bool operator==(const SFind &o) const { return i64Start == o.i64Start && i64End == o.i64End; }
    bool operator<(const SFind &o) const { return i64Start < o.i64Start; }
};

struct SCliResult
{
    bool bFinished = false;
    int iExit = -1;
    QByteArray baOut;
    QByteArray baErr;
    std::vector<SFind> vFinds;      // from the --json lines, in output order
    std::vector<Range> vUnreadable; // from the stderr report
    qint64 i64UnreadableSectors = 0;
};

SCliResult collect(QProcess &process, int iWaitMs)
{
    SCliResult r;
    r.bFinished = process.waitForFinished(iWaitMs);
    if (!r.bFinished) {
        process.kill();
        process.waitForFinished();
    }
    r.iExit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.baOut = process.readAllStandardOutput();
    r.baErr = process.readAllStandardError();
    for (const QByteArray &baLine : r.baOut.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(baLine).object();
        if (!o.isEmpty())
            r.vFinds.push_back({o["start"].toVariant().toLongLong(), o["end"].toVariant().toLongLong()});
    }
    const QString qsErr = QString::fromUtf8(r.baErr);
    const QRegularExpression reCount("unreadable: (\\d+) sectors");
    const QRegularExpressionMatch mCount = reCount.match(qsErr);
    if (mCount.hasMatch())
        r.i64UnreadableSectors = mCount.captured(1).toLongLong();
    const QRegularExpression reRange(": bytes (\\d+)-(\\d+) \\(\\d+ sectors\\)");
    auto it = reRange.globalMatch(qsErr);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        r.vUnreadable.push_back({m.captured(1).toLongLong(), m.captured(2).toLongLong()});
    }
    return r;
}

void startCli(QProcess &process, const QString &qsWorkDir, const QStringList &qlArgs)
{
    process.start(TARNWICK_CLI, QStringList{"--workdir", qsWorkDir} + qlArgs);
    process.waitForStarted();
}

SCliResult runCli(const QString &qsWorkDir, const QStringList &qlArgs)
{
    QProcess process;
    startCli(process, qsWorkDir, qlArgs);
    return collect(process, 240000);
}

bool overlaps(const std::vector<Range> &vRanges, qint64 i64Start, qint64 i64End)
{
    for (const Range &r : vRanges)
        if (r.first < i64End && i64Start < r.second)
            return true;
    return false;
}

QString mapOf(const std::vector<Range> &vBad, const QString &qsMore = QString())
{
    QString qs;
    for (const Range &r : vBad)
        qs += QString("eio %1 %2\n").arg(r.first).arg(r.second);
    return qs + qsMore;
}

class FailingSource : public ::testing::Test
{
protected:
    // Previews on a filler without markers, each more than 5 MiB past the
    // previous one's end, so each candidate's end is its own stream's end;
    // the first starts in the first sectors, the last ends near the end.
    static void SetUpTestSuite()
    {
        s_pDir = new QTemporaryDir;
        s_pPreviews = new QList<SPlaced>;
        CImageBuilder builder(73, Filler::NoMarkers);
        std::mt19937_64 rng(73);
        qint64 i64At = 1024 + qint64(rng() % 2000);
        for (uint32_t u32Seed = 900; i64At < kImageSize - MiB; ++u32Seed) {
            ASSERT_TRUE(builder.addJpeg(i64At, previewJpeg(u32Seed), u32Seed));
            i64At = builder.usedEnd() + 5 * MiB + 1 + qint64(rng() % (700 * 1024));
        }
        *s_pPreviews = builder.placed();
        ASSERT_TRUE(builder.writeTo(image(), kImageSize));
    }
    static void TearDownTestSuite()
    {
        delete s_pPreviews;
        delete s_pDir;
    }
    static QString image() { return s_pDir->filePath("card-source.img"); }

    void SetUp() override
    {
        ASSERT_TRUE(m_work.isValid());
        const QString qsWhy = m_card.mfMount(image());
        if (!qsWhy.isEmpty())
            GTEST_SKIP() << "no FUSE card on this machine: " << qsWhy.toStdString();
    }

    // The finds against the previews: each preview overlapping none of
    // vUnreadable exactly once at its range, nothing where no stream starts.
    static void checkFinds(const SCliResult &r, const std::vector<Range> &vUnreadable, qint64 i64Size,
                           const std::string &strWhat, int *pExpected = nullptr)
    {
        std::vector<SFind> vFinds = r.vFinds;
        std::sort(vFinds.begin(), vFinds.end());
        EXPECT_TRUE(std::adjacent_find(vFinds.begin(), vFinds.end(),
                                       [](const SFind &a, const SFind &b) { return a.i64Start == b.i64Start; })
                    == vFinds.end())
            << strWhat << ": a start found twice";
        int i32Expected = 0;
        for (const SPlaced &p : *s_pPreviews) {
            if (p.i64End > i64Size || overlaps(vUnreadable, p.i64Start, p.i64End))
                continue;
            ++i32Expected;
            EXPECT_TRUE(std::find(vFinds.begin(), vFinds.end(), SFind{p.i64Start, p.i64End}) != vFinds.end())
                << strWhat << ": lost the preview at " << p.i64Start;
        }
        for (const SFind &f : vFinds)
            EXPECT_TRUE(std::any_of(s_pPreviews->begin(), s_pPreviews->end(),
                                    [&](const SPlaced &p) { return p.i64Start == f.i64Start; }))
                << strWhat << ": a find where no stream starts, at " << f.i64Start;
        if (pExpected)
            *pExpected = i32Expected;
    }

    static constexpr qint64 kImageSize = 160 * MiB + 4321;
    static QTemporaryDir *s_pDir;
    static QList<SPlaced> *s_pPreviews;
    QTemporaryDir m_work;
    CFailingCard m_card;
};

QTemporaryDir *FailingSource::s_pDir = nullptr;
QList<SPlaced> *FailingSource::s_pPreviews = nullptr;
} // namespace

// Seeded maps of bad bytes, each scanned by tarnwick-cli straight from the
// card: the reported unreadable sectors are the sectors holding a bad byte,
// and every preview clear of them is found.
TEST_F(FailingSource, EveryReadablePreviewIsFoundAndExactlyTheBadSectorsAreReported)
{
    ASSERT_GE(s_pPreviews->size(), 20);
    const qint64 i64Last = (kImageSize - 1) / 512 * 512;
    const SPlaced &sInside = s_pPreviews->at(5);
    struct SCase
    {
        const char *pName;
        std::vector<Range> vBad;
        QString qsMore;
    };
    std::mt19937_64 rng(2207);
    std::vector<Range> vClusters;
    for (int i = 0; i < 6; ++i) {
        const qint64 a = qint64(rng() % uint64_t(kImageSize - MiB));
        vClusters.push_back({a, a + 1 + qint64(rng() % (i < 3 ? 8 * 1024 : 300 * 1024))});
    }
    const SCase aCases[] = {
        {"first and last sector, single sectors, one inside a preview",
         {{0, 1},
          {i64Last + 17, i64Last + 18},
          {7 * MiB + 512, 8 * MiB + 512 + 1},
          {40 * MiB + 3, 40 * MiB + 4},
          {sInside.i64Start + 20000, sInside.i64Start + 20001},
          {99 * MiB + 511, 99 * MiB + 513}},
         QString()},
        {"clusters, answers of at most 70001 bytes", vClusters, "short 70001\n"},
        {"a dead stretch of 3 MiB across a preview's start",
         {{s_pPreviews->at(9).i64Start - 2 * MiB, s_pPreviews->at(9).i64Start + MiB}},
         QString()},
    };
    int i32Case = 0;
    for (const SCase &c : aCases) {
        ASSERT_TRUE(m_card.mfSetMap(mapOf(c.vBad, c.qsMore)));
        const QString qsWork = m_work.filePath(QString("case%1").arg(++i32Case));
        const SCliResult r = runCli(qsWork, {"scan", "--json", m_card.mfPath()});
        ASSERT_TRUE(r.bFinished) << c.pName;
        EXPECT_EQ(r.iExit, 0) << c.pName << "\n" << r.baErr.toStdString();
        const std::vector<Range> vSectors = roundedOut(c.vBad, 512, kImageSize);
        EXPECT_EQ(r.vUnreadable, vSectors) << c.pName << "\n" << r.baErr.toStdString();
        qint64 i64Sectors = 0;
        for (const Range &s : vSectors)
            i64Sectors += (s.second - s.first + 511) / 512;
        EXPECT_EQ(r.i64UnreadableSectors, i64Sectors) << c.pName;
        int i32Expected = 0;
        checkFinds(r, vSectors, kImageSize, c.pName, &i32Expected);
        std::cout << "[ card ] " << c.pName << ": " << m_card.mfRequests().size() << " requests, " << i32Expected
                  << " readable previews of " << s_pPreviews->size() << ", " << r.vFinds.size() << " found"
                  << std::endl;
    }
}

// Every read fails: the scan ends within its retry budget, reports the whole
// card unreadable and finds nothing.
TEST_F(FailingSource, DeadCardEndsWithinItsRetryBudget)
{
    ASSERT_TRUE(m_card.mfSetMap("eio 0 9223372036854775807\n"));
    const SCliResult r = runCli(m_work.path(), {"scan", "--json", "--retry-reads", "3000", m_card.mfPath()});
    ASSERT_TRUE(r.bFinished);
    EXPECT_EQ(r.iExit, 0) << r.baErr.toStdString();
    EXPECT_TRUE(r.vFinds.empty());
    EXPECT_EQ(r.vUnreadable, (std::vector<Range>{{0, kImageSize}})) << r.baErr.toStdString();
    EXPECT_EQ(r.i64UnreadableSectors, (kImageSize + 511) / 512);
    // The first pass tries once per skip of 33 MiB; the rest is the budget.
    const size_t uRequests = m_card.mfRequests().size();
    EXPECT_LE(uRequests, size_t(3000 + kImageSize / (33 * MiB) + 2));
    EXPECT_GT(uRequests, size_t(2000)) << "the retries were not made";
}

// The block-device path: a loop device on the card. Bad sectors are read
// again past the page cache, so that each costs itself alone and not the
// cached block around it; and pages more than 64 MiB behind the scan are
// handed back to the kernel, so most of what the scan read is not kept.
TEST_F(FailingSource, LoopDeviceOnTheCard)
{
    QString qsWhy;
    const QString qsLoop = m_card.mfAttachLoop(&qsWhy);
    if (qsLoop.isEmpty())
        GTEST_SKIP() << qsWhy.toStdString();
    const qint64 i64Size = kImageSize / 512 * 512; // a loop device ignores a partial last sector
    // Nothing bad before 80 MiB: the part of the cache looked at below is
    // read once, by the first pass.
    const qint64 i64Inside = s_pPreviews->at(16).i64Start + 3000;
    ASSERT_GT(i64Inside - 6 * MiB, 80 * MiB);
    const std::vector<Range> vBad = {
        {i64Inside, i64Inside + 1}, {120 * MiB + 700, 120 * MiB + 64 * 1024}, {i64Size - 512, i64Size}};
    ASSERT_TRUE(m_card.mfSetMap(mapOf(vBad)));
    // Held open, so that the device's cache outlives the scan and shows
    // what the scan left in it.
    const int iFd = ::open(qsLoop.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(iFd, 0);
    const SCliResult r = runCli(m_work.path(), {"scan", "--json", qsLoop});
    ASSERT_TRUE(r.bFinished);
    const std::vector<CFailingCard::SRequest> vRequests = m_card.mfRequests();
    std::cout << "[ card ] loop device: " << vRequests.size() << " requests to the card, "
              << std::count_if(vRequests.begin(), vRequests.end(),
                               [](const CFailingCard::SRequest &q) { return q.i64Answer < q.i64Length; })
              << " answered short or failed" << std::endl;

    EXPECT_EQ(r.iExit, 0) << r.baErr.toStdString();
    const std::vector<Range> vSectors = roundedOut(vBad, 512, i64Size);
    EXPECT_EQ(r.vUnreadable, vSectors) << r.baErr.toStdString();
    checkFinds(r, vSectors, i64Size, "loop device");

    // What stays cached of the device: of 10-60 MiB, which the scan left
    // more than 64 MiB behind, little; of 100-115 MiB, which it read last
    // before it skipped the bad run at 120 MiB, much (the skipped stretch
    // itself was read past the cache).
    void *pMap = ::mmap(nullptr, size_t(i64Size), PROT_READ, MAP_SHARED, iFd, 0);
    ASSERT_NE(pMap, MAP_FAILED);
    const size_t uPages = size_t((i64Size + 4095) / 4096);
    std::vector<unsigned char> vResident(uPages);
    ASSERT_EQ(::mincore(pMap, size_t(i64Size), vResident.data()), 0);
    ::munmap(pMap, size_t(i64Size));
    ::close(iFd);
    const auto cached = [&](qint64 i64From, qint64 i64To) {
        size_t n = 0;
        for (qint64 i = i64From / 4096; i < i64To / 4096; ++i)
            n += vResident[size_t(i)] & 1;
        return n;
    };
    const size_t uPagesBehind = 50 * MiB / 4096, uPagesKept = 15 * MiB / 4096;
    const size_t uBehind = cached(10 * MiB, 60 * MiB), uKept = cached(100 * MiB, 115 * MiB);
    std::cout << "[ card ] loop device " << qsLoop.toStdString() << ": cached after the scan " << uBehind << " of "
              << uPagesBehind << " pages far behind, " << uKept << " of " << uPagesKept << " near the end" << std::endl;
    EXPECT_LT(uBehind, uPagesBehind / 10);
    EXPECT_GT(uKept, uPagesKept / 2) << "the measure of the cache sees nothing";
}

namespace
{
// Requests the card answered from the i-th on.
std::vector<CFailingCard::SRequest> requestsFrom(const CFailingCard &card, size_t uFrom)
{
    const std::vector<CFailingCard::SRequest> v = card.mfRequests();
    return std::vector<CFailingCard::SRequest>(v.begin() + long(std::min(uFrom, v.size())), v.end());
}

// Waits until the card has answered, from its uFrom-th request on, one that
// pred accepts, and returns its index; -1 when the scan ended or 60 s passed
// first.
template<typename Pred> long waitForRequest(const CFailingCard &card, QProcess &process, size_t uFrom, Pred pred)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000 && process.state() != QProcess::NotRunning) {
        const std::vector<CFailingCard::SRequest> v = card.mfRequests();
        for (size_t i = uFrom; i < v.size(); ++i)
            if (pred(v[i]))
                return long(i);
        process.waitForFinished(20);
    }
    return -1;
}

} // namespace

// A card whose bad stretch answers slowly (0.1 s a request): a stop while
// the second pass reads it again ends after the read under way; the resume
// reads again only what was left (not the rest of the card, not a sector
// already found bad), and the two runs together find every readable preview
// once and report exactly the bad sectors.
TEST_F(FailingSource, StopInTheSecondPassAndResumeScrapeExactlyWhatIsLeft)
{
    const SPlaced &sNear = s_pPreviews->at(10);
    const qint64 i64Slow = sNear.i64End + 4096; // just past a preview, inside its reach
    std::vector<Range> vBad;
    for (int i = 0; i < 6; ++i)
        vBad.push_back({i64Slow + i * 40960 + 1024, i64Slow + i * 40960 + 1025});
    ASSERT_TRUE(m_card.mfSetMap(mapOf(vBad, QString("slow %1 %2 100\n").arg(i64Slow).arg(i64Slow + 6 * 40960))));
    QProcess process;
    startCli(process, m_work.path(), {"scan", "--json", m_card.mfPath()});
    // Stopped once the second pass tried a bad sector alone (nothing else
    // reads single sectors), so that the stopped run knows some of them.
    ASSERT_GE(waitForRequest(m_card, process, 0,
                             [](const CFailingCard::SRequest &q) { return q.i64Length <= 512 && q.i64Answer < 0; }),
              0)
        << "the second pass never tried a bad sector alone";
    const size_t uAtStop = m_card.mfRequests().size();
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(process.processId()), SIGINT);
    const SCliResult rStopped = collect(process, 60000);
    const qint64 i64StopMs = clock.elapsed();
    ASSERT_TRUE(rStopped.bFinished);
    EXPECT_EQ(rStopped.iExit, 130) << rStopped.baErr.toStdString();
    const std::vector<CFailingCard::SRequest> vAfterStop = requestsFrom(m_card, uAtStop);
    // The read under way, and at most one that began before the stop was seen.
    EXPECT_LE(vAfterStop.size(), 2u);
    std::cout << "[ card ] stop in the second pass: " << vAfterStop.size() << " requests after the signal, ended in "
              << i64StopMs << " ms" << std::endl;

    const size_t uAtResume = m_card.mfRequests().size();
    const SCliResult rResumed = runCli(m_work.path(), {"resume", "--json"});
    ASSERT_TRUE(rResumed.bFinished);
    EXPECT_EQ(rResumed.iExit, 0) << rResumed.baErr.toStdString();
    const std::vector<Range> vSectors = roundedOut(vBad, 512, kImageSize);
    EXPECT_EQ(rResumed.vUnreadable, vSectors) << rResumed.baErr.toStdString();
    SCliResult rBoth = rResumed;
    rBoth.vFinds.insert(rBoth.vFinds.end(), rStopped.vFinds.begin(), rStopped.vFinds.end());
    checkFinds(rBoth, vSectors, kImageSize, "stopped and resumed");

    // The resume read the stretch again with a candidate's reach around it
    // (and validation a few candidates by name), not the rest of the card,
    // and no sector the stopped run found bad.
    ASSERT_FALSE(rStopped.vUnreadable.empty()) << "the stopped run knew no bad sector";
    qint64 i64ResumeBytes = 0;
    for (const CFailingCard::SRequest &q : requestsFrom(m_card, uAtResume)) {
        i64ResumeBytes += q.i64Length;
        for (const Range &r : rStopped.vUnreadable)
            EXPECT_FALSE(q.i64Offset < r.second && r.first < q.i64Offset + q.i64Length)
                << "the resume tried again the bad sector at " << r.first;
    }
    EXPECT_LT(i64ResumeBytes, 50 * MiB);
    std::cout << "[ card ] the resume read " << i64ResumeBytes / MiB << " MiB of the " << kImageSize / MiB
              << " MiB card" << std::endl;
}

// The card shrinks, or is pulled out, while the second pass reads a bad
// stretch again: the scan ends, says so, and what it found is where it is.
TEST_F(FailingSource, CardShrinksOrIsPulledOutInTheSecondPass)
{
    const qint64 i64Bad = s_pPreviews->at(20).i64End + 8192;
    const qint64 i64Cut = i64Bad + 2 * MiB;
    for (const bool bGone : {false, true}) {
        const std::string strWhat = bGone ? "pulled out" : "shrunk";
        const QString qsBase = mapOf({{i64Bad, i64Bad + 3000}});
        ASSERT_TRUE(m_card.mfSetMap(qsBase + QString("slow %1 %2 50\n").arg(i64Bad).arg(i64Bad + 4096)));
        const size_t uBefore = m_card.mfRequests().size();
        QProcess process;
        startCli(process, m_work.filePath(QString::fromStdString(strWhat)), {"scan", "--json", m_card.mfPath()});
        // The second pass splits the failed piece in halves, starting at
        // the bad sector: nothing else reads 32 KiB there.
        ASSERT_GE(waitForRequest(m_card, process, uBefore,
                                 [&](const CFailingCard::SRequest &q) {
                                     return q.i64Length <= 32768 && q.i64Offset == i64Bad / 512 * 512;
                                 }),
                  0)
            << strWhat;
        ASSERT_TRUE(m_card.mfSetMap(qsBase + (bGone ? QString("gone\n") : QString("size %1\n").arg(i64Cut))));
        const SCliResult r = collect(process, 120000);
        ASSERT_TRUE(r.bFinished) << strWhat;
        EXPECT_EQ(r.iExit, 0) << strWhat << "\n" << r.baErr.toStdString();
        EXPECT_TRUE(r.baErr.contains(bGone ? "can no longer be read"
                                           : QByteArray("now ends at byte ") + QByteArray::number(i64Cut)))
            << strWhat << "\n"
            << r.baErr.toStdString();
        // Every preview clear of the stretch the first pass skipped is found,
        // at its offset.
        const std::vector<Range> vLost = {{i64Bad / 512 * 512, i64Bad + 36 * MiB}};
        checkFinds(r, vLost, kImageSize, strWhat);
    }
}

// Raw files on a card with bad sectors: one with three unreadable sectors in
// its raw data is offered damaged (listed with them, exported with zeros in
// their place, still opened and unpacked by LibRaw), an untouched one whole,
// and one that lost more sectors than a file may is not offered. With
// --all, the finds without a raw file are counted and the export succeeds.
TEST(FailingSourceRawFiles, AFewUnreadableSectorsLeaveTheRawFileOfferedDamaged)
{
    QTemporaryDir dir;
    SCodedArwOptions sLarge;
    sLarge.i32Width = 2048;
    sLarge.i32Height = 1024;
    const SArwFile aFiles[] = {codedArw(301, sLarge), codedArw(302, sLarge), codedArw(303, sLarge)};
    const qint64 aAt[] = {MiB, 5 * MiB, 9 * MiB};
    CImageBuilder builder(31, Filler::NoMarkers);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(builder.addArwFile(aAt[i], aFiles[i], 301 + uint32_t(i)));
    ASSERT_TRUE(builder.addJpeg(13 * MiB + 512 * 3, previewJpeg(310), 310)); // a loose picture
    const qint64 i64Size = 15 * MiB;
    const QString qsImage = dir.filePath("raw-card.img");
    ASSERT_TRUE(builder.writeTo(qsImage, i64Size));

    const qint64 i64Raw0 = aAt[0] + aFiles[0].i64RawStart, i64Raw2 = aAt[2] + aFiles[2].i64RawStart;
    const std::vector<Range> vBad0 = {
        {i64Raw0 + 100 * 1024 + 5, i64Raw0 + 100 * 1024 + 6},
        {(i64Raw0 + 700 * 1024) / 512 * 512 + 100, (i64Raw0 + 700 * 1024) / 512 * 512 + 700}};
    const std::vector<Range> vSectors0 = roundedOut(vBad0, 512, i64Size);
    const qint64 i64Lost = 512 * (CRawDataChecker::MAX_UNREAD_SECTORS + 1);
    const std::vector<Range> vBad2 = {{i64Raw2 + 256 * 1024, i64Raw2 + 256 * 1024 + i64Lost}};
    std::vector<Range> vBad = vBad0;
    vBad.insert(vBad.end(), vBad2.begin(), vBad2.end());
    CFailingCard card;
    const QString qsWhy = card.mfMount(qsImage, mapOf(vBad));
    if (!qsWhy.isEmpty())
        GTEST_SKIP() << "no FUSE card on this machine: " << qsWhy.toStdString();

    const QString qsWork = dir.filePath("work");
    const SCliResult scan = runCli(qsWork, {"scan", "--json", card.mfPath()});
    ASSERT_TRUE(scan.bFinished);
    ASSERT_EQ(scan.iExit, 0) << scan.baErr.toStdString();
    const SCliResult list = runCli(qsWork, {"list", "--json"});
    ASSERT_EQ(list.iExit, 0) << list.baErr.toStdString();

    int i32NoRaw = 0;
    QMap<qint64, QJsonObject> mapByStart;
    for (const QByteArray &baLine : list.baOut.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(baLine).object();
        if (o.isEmpty())
            continue;
        mapByStart.insert(o["start"].toVariant().toLongLong(), o);
        i32NoRaw += o["raw_start"].isNull() ? 1 : 0;
    }
    QJsonArray aZeros0;
    for (const Range &r : vSectors0)
        aZeros0.append(QJsonArray{double(r.first), double(r.second)});
    for (int i = 0; i < 3; ++i) {
        const qint64 i64Preview = aAt[i] + aFiles[i].i64PreviewStart;
        ASSERT_TRUE(mapByStart.contains(i64Preview)) << i;
        const QJsonObject o = mapByStart.value(i64Preview);
        if (i == 2) {
            EXPECT_TRUE(o["raw_start"].isNull());
            EXPECT_TRUE(o["raw_damaged"].isNull());
            continue;
        }
        EXPECT_EQ(o["raw_start"].toVariant().toLongLong(), aAt[i]) << i;
        EXPECT_EQ(o["raw_end"].toVariant().toLongLong(), aAt[i] + aFiles[i].baData.size()) << i;
        EXPECT_EQ(o["raw_damaged"], QJsonValue(i == 0)) << i;
        EXPECT_EQ(o["raw_zero_filled"], QJsonValue(i == 0 ? aZeros0 : QJsonArray())) << i;
    }
    EXPECT_GE(i32NoRaw, 2); // the third file's preview and the loose picture

    const QString qsOut = dir.filePath("raw");
    const SCliResult raw = runCli(qsWork, {"export", "--all", "--as", "raw", "--to", qsOut});
    EXPECT_EQ(raw.iExit, 0) << raw.baErr.toStdString();
    EXPECT_TRUE(raw.baErr.contains(QString("%1 finds have no whole raw file").arg(i32NoRaw).toUtf8()))
        << raw.baErr.toStdString();
    // The file's first find in the list writes it.
    int i32First0 = INT_MAX;
    for (const QJsonObject &o : mapByStart)
        if (o["raw_start"].toVariant().toLongLong() == aAt[0])
            i32First0 = std::min(i32First0, o["id"].toInt());
    const QString qsName0 = QString("%1-raw.ARW").arg(i32First0, 6, 10, QChar('0'));
    QStringList qslZeroBytes;
    QByteArray baExpected0 = aFiles[0].baData;
    for (const Range &r : vSectors0) {
        qslZeroBytes << QString("%1-%2").arg(r.first - aAt[0]).arg(r.second - aAt[0]);
        baExpected0.replace(int(r.first - aAt[0]), int(r.second - r.first), QByteArray(int(r.second - r.first), '\0'));
    }
    EXPECT_TRUE(raw.baErr.contains(QString("%1 is damaged: 3 unreadable sectors of its raw data written as zeros "
                                           "(bytes %2 of the file)")
                                       .arg(qsName0, qslZeroBytes.join(", "))
                                       .toUtf8()))
        << raw.baErr.toStdString();
    const QStringList qlWritten = QDir(qsOut).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(qlWritten.size(), 2) << qlWritten.join(",").toStdString();
    QFile file0(QDir(qsOut).filePath(qsName0));
    ASSERT_TRUE(file0.open(QIODevice::ReadOnly));
    const QByteArray baWritten0 = file0.readAll();
    EXPECT_TRUE(baWritten0 == baExpected0);
    LibRaw libraw;
    ASSERT_EQ(libraw.open_buffer(const_cast<char *>(baWritten0.constData()), size_t(baWritten0.size())),
              LIBRAW_SUCCESS);
    EXPECT_EQ(libraw.unpack(), LIBRAW_SUCCESS);
    EXPECT_EQ(libraw.imgdata.sizes.raw_width, sLarge.i32Width);
    for (const QString &qsName : qlWritten) {
        if (qsName == qsName0)
            continue;
        QFile file1(QDir(qsOut).filePath(qsName));
        ASSERT_TRUE(file1.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file1.readAll() == aFiles[1].baData) << qsName.toStdString();
    }
}
