// tarnwick-cli run as a real process over generated card images: scanning,
// listing, exporting and merging, interruption and resume, usage and failure
// exits.

#include "arwfixture.h"
#include "testsupport.h"
#include "cfailingcard.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

namespace
{
struct SRun
{
    int iExit = -1;
    QByteArray baOut;
    QByteArray baErr;
};

// Runs the tool to its end, in strCwd when given. With iSignal, sends that
// signal as soon as the first find is printed, while the scan is still running.
SRun runCli(const QStringList &qlArgs, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
            int iSignal = 0, const QString &strCwd = QString())
{
    QProcess process;
    process.setProcessEnvironment(env);
    if (!strCwd.isEmpty())
        process.setWorkingDirectory(strCwd);
    process.start(TARNWICK_CLI, qlArgs);
    SRun r;
    if (!process.waitForStarted(10000))
        return r;
    if (iSignal) {
        while (process.state() == QProcess::Running && !process.canReadLine())
            process.waitForReadyRead(100);
        // A process that has already ended has no id; kill(0) would signal
        // this test's own process group.
        if (process.processId() > 0)
            ::kill(static_cast<pid_t>(process.processId()), iSignal);
    }
    if (!process.waitForFinished(300000))
        return r;
    r.iExit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.baOut = process.readAllStandardOutput();
    r.baErr = process.readAllStandardError();
    return r;
}

SRun runCliInterrupted(const QStringList &qlArgs, int iSignal)
{
    return runCli(qlArgs, QProcessEnvironment::systemEnvironment(), iSignal);
}

struct SFragment
{
    long lId;
    qint64 i64Start;
    qint64 i64End;
    int iWidth;
    int iHeight;
    QString strSource;
};

QList<SFragment> parseList(const QByteArray &baJsonLines)
{
    QList<SFragment> ql;
    for (const QByteArray &baLine : baJsonLines.split('\n')) {
        if (baLine.trimmed().isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(baLine).object();
        ql.append({o["id"].toVariant().toLongLong(), o["start"].toVariant().toLongLong(),
                   o["end"].toVariant().toLongLong(), o["width"].toInt(), o["height"].toInt(), o["source"].toString()});
    }
    return ql;
}

// The identity of a find, independent of the id it got.
QSet<QString> keys(const QList<SFragment> &ql)
{
    QSet<QString> set;
    for (const SFragment &f : ql)
        set.insert(QString("%1-%2-%3x%4").arg(f.i64Start).arg(f.i64End).arg(f.iWidth).arg(f.iHeight));
    return set;
}

// A card image of 20 ARW-like files at unaligned offsets among random filler,
// with decoys; built once for all tests.
class CliTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pDir = new QTemporaryDir;
        ArwFixture::CImageBuilder builder(7);
        qint64 i64At = 777;
        for (uint32_t u = 0; u < 20; ++u) {
            builder.addArw(i64At, 100 + u, 4 * ArwFixture::kMiB);
            i64At = builder.usedEnd() + 3 * ArwFixture::kMiB + 4099 * u;
            if (u % 5 == 0) {
                builder.addDecoy(i64At, ArwFixture::DecoyKind::Exif, u);
                i64At = builder.usedEnd() + 6 * ArwFixture::kMiB + 13;
            }
        }
        s_i64Size = builder.usedEnd() + 7 * ArwFixture::kMiB;
        s_strImage = s_pDir->filePath("card.img");
        ASSERT_TRUE(builder.writeTo(s_strImage, s_i64Size));
        s_pPreviews = new QList<ArwFixture::SPlaced>(builder.placed(ArwFixture::SPlaced::Preview));
    }
    static void TearDownTestSuite()
    {
        delete s_pPreviews;
        delete s_pDir;
    }

    QString work(const QString &strName) const { return m_dir.filePath(strName); }

    static QTemporaryDir *s_pDir;
    static QString s_strImage;
    static qint64 s_i64Size;
    static QList<ArwFixture::SPlaced> *s_pPreviews;
    QTemporaryDir m_dir;
};

QTemporaryDir *CliTest::s_pDir = nullptr;
QString CliTest::s_strImage;
qint64 CliTest::s_i64Size = 0;
QList<ArwFixture::SPlaced> *CliTest::s_pPreviews = nullptr;
} // namespace

TEST_F(CliTest, ScanListExportAndMergeGiveTheSourceBytes)
{
    const SRun scan = runCli({"--workdir", work("w"), "scan", "--json", s_strImage});
    ASSERT_EQ(scan.iExit, 0) << scan.baErr.toStdString();
    const QList<SFragment> found = parseList(scan.baOut);
    const SRun list = runCli({"--workdir", work("w"), "list", "--json"});
    ASSERT_EQ(list.iExit, 0);
    const QList<SFragment> listed = parseList(list.baOut);
    EXPECT_EQ(keys(found), keys(listed));
    EXPECT_EQ(found.size(), listed.size());
    // The scan prints each find as the history holds it, every field; what
    // list adds is whether a thumbnail's photo is gone, which needs every find.
    QByteArray baListed;
    for (const QByteArray &baLine : list.baOut.split('\n'))
        if (!baLine.isEmpty()) {
            QJsonObject o = QJsonDocument::fromJson(baLine).object();
            EXPECT_TRUE(o.contains("photo_lost"));
            o.remove("photo_lost");
            baListed += QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n";
        }
    EXPECT_EQ(scan.baOut, baListed);
    EXPECT_TRUE(QFile::exists(work("w/thumb/Tarnwick1.png")));

    // Every preview is found where it lies.
    QSet<qint64> starts;
    for (const SFragment &f : listed)
        starts.insert(f.i64Start);
    for (const ArwFixture::SPlaced &p : *s_pPreviews)
        EXPECT_TRUE(starts.contains(p.i64Start)) << "preview at " << p.i64Start;

    const QByteArray image = readFile(s_strImage);
    const SRun exported = runCli({"--workdir", work("w"), "export", "--all", "--to", work("out")});
    ASSERT_EQ(exported.iExit, 0) << exported.baErr.toStdString();
    for (const SFragment &f : listed) {
        const QString name = QString("%1/%2.ARW").arg(work("out")).arg(f.lId, 6, 10, QChar('0'));
        EXPECT_EQ(readFile(name), image.mid(int(f.i64Start), int(f.i64End - f.i64Start))) << name.toStdString();
    }

    ASSERT_GE(listed.size(), 3);
    const SFragment &a = listed[2], &b = listed[0], &c = listed[1];
    const SRun merged = runCli({"--workdir", work("w"), "merge", QString::number(a.lId), QString::number(b.lId),
                                QString::number(c.lId), "--to", work("merged.bin")});
    ASSERT_EQ(merged.iExit, 0) << merged.baErr.toStdString();
    EXPECT_EQ(readFile(work("merged.bin")), image.mid(int(a.i64Start), int(a.i64End - a.i64Start))
                                                + image.mid(int(b.i64Start), int(b.i64End - b.i64Start))
                                                + image.mid(int(c.i64Start), int(c.i64End - c.i64Start)));

    // Exporting again into the same folder: identical files count as
    // written; a file of another scan under one of the names is named and
    // left alone, unless --overwrite says to replace it.
    const SRun again = runCli({"--workdir", work("w"), "export", "--all", "--to", work("out")});
    EXPECT_EQ(again.iExit, 0) << again.baErr.toStdString();
    const QString strTaken = QString("%1/%2.ARW").arg(work("out")).arg(listed[1].lId, 6, 10, QChar('0'));
    ASSERT_TRUE(writeFile(strTaken, "another scan's picture"));
    const SRun refused = runCli({"--workdir", work("w"), "export", "--all", "--to", work("out")});
    EXPECT_EQ(refused.iExit, 1);
    EXPECT_TRUE(refused.baErr.contains(QFile::encodeName(strTaken))) << refused.baErr.toStdString();
    EXPECT_TRUE(refused.baErr.contains("--overwrite")) << refused.baErr.toStdString();
    EXPECT_EQ(readFile(strTaken), QByteArray("another scan's picture"));
    const SRun replaced = runCli({"--workdir", work("w"), "export", "--all", "--to", work("out"), "--overwrite"});
    EXPECT_EQ(replaced.iExit, 0) << replaced.baErr.toStdString();
    EXPECT_EQ(readFile(strTaken), image.mid(int(listed[1].i64Start), int(listed[1].i64End - listed[1].i64Start)));
    EXPECT_EQ(QDir(work("out")).entryList(QDir::Files | QDir::Hidden).size(), listed.size());

    // An id the history does not know is reported and fails the run; the rest is written.
    const SRun partly = runCli({"--workdir", work("w"), "export", QString::number(a.lId), "99999", "--to", work("o2")});
    EXPECT_EQ(partly.iExit, 1);
    EXPECT_TRUE(partly.baErr.contains("99999"));
    EXPECT_TRUE(QFile::exists(QString("%1/%2.ARW").arg(work("o2")).arg(a.lId, 6, 10, QChar('0'))));
}

// Relative sources and outputs are taken from where the tool is started,
// not from the --workdir it changes into.
TEST_F(CliTest, RelativePathsAreTheCallersOwn)
{
    ASSERT_TRUE(QFile::link(s_strImage, work("card.img")));
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const SRun scan = runCli({"--workdir", "history", "scan", "--json", "card.img"}, env, 0, m_dir.path());
    ASSERT_EQ(scan.iExit, 0) << scan.baErr.toStdString();
    const QList<SFragment> found = parseList(scan.baOut);
    ASSERT_EQ(found.size(), parseList(runCli({"--workdir", work("history"), "list", "--json"}).baOut).size());
    ASSERT_FALSE(found.isEmpty());
    EXPECT_EQ(found[0].strSource, QFileInfo(work("card.img")).absoluteFilePath());

    const SRun exported = runCli({"--workdir", "history", "export", "--all", "--to", "out"}, env, 0, m_dir.path());
    ASSERT_EQ(exported.iExit, 0) << exported.baErr.toStdString();
    EXPECT_TRUE(QFile::exists(QString("%1/%2.ARW").arg(work("out")).arg(found[0].lId, 6, 10, QChar('0'))));
    const SRun merged = runCli({"--workdir", "history", "merge", QString::number(found[0].lId), "--to", "one.bin"}, env,
                               0, m_dir.path());
    ASSERT_EQ(merged.iExit, 0) << merged.baErr.toStdString();
    EXPECT_EQ(QFileInfo(work("one.bin")).size(), found[0].i64End - found[0].i64Start);
    EXPECT_FALSE(QFile::exists(work("history/out")));
}

TEST_F(CliTest, InterruptedScansResumeToTheSameFragmentsOnce)
{
    const SRun whole = runCli({"--workdir", work("whole"), "scan", "--json", s_strImage});
    ASSERT_EQ(whole.iExit, 0);
    const QList<SFragment> expected = parseList(whole.baOut);
    ASSERT_GE(expected.size(), 20);

    // The card answers slowly for a while after its first preview, so that
    // the interruption surely comes in the middle, however fast the machine.
    CFailingCard card;
    const QString qsWhy =
        card.mfMount(s_strImage, QString("slow %1 %2 20\n").arg(12 * ArwFixture::kMiB).arg(60 * ArwFixture::kMiB));
    if (!qsWhy.isEmpty())
        GTEST_SKIP() << "no FUSE card on this machine: " << qsWhy.toStdString();
    const SRun first = runCliInterrupted({"--workdir", work("parts"), "scan", "--json", card.mfPath()}, SIGINT);
    ASSERT_EQ(first.iExit, 130) << first.baErr.toStdString();
    // The last line tells where the scan stopped, not a full bar.
    const QByteArray baLast = first.baErr.trimmed().split('\n').last();
    EXPECT_TRUE(baLast.startsWith("stopped: ")) << baLast.toStdString();
    EXPECT_FALSE(baLast.contains("100.0%")) << baLast.toStdString();
    EXPECT_TRUE(baLast.contains("resume continues from here")) << baLast.toStdString();
    const int iAfterFirst = parseList(runCli({"--workdir", work("parts"), "list", "--json"}).baOut).size();
    EXPECT_LT(iAfterFirst, expected.size()) << "the scan was not interrupted";

    const SRun second = runCliInterrupted({"--workdir", work("parts"), "resume", "--json"}, SIGTERM);
    EXPECT_TRUE(second.iExit == 130 || second.iExit == 0) << second.baErr.toStdString();
    ASSERT_TRUE(card.mfSetMap(QString()));
    const SRun last = runCli({"--workdir", work("parts"), "resume", "--json"});
    ASSERT_EQ(last.iExit, 0) << last.baErr.toStdString();

    const QList<SFragment> got = parseList(runCli({"--workdir", work("parts"), "list", "--json"}).baOut);
    EXPECT_EQ(got.size(), expected.size()) << "a fragment was lost or stored twice";
    EXPECT_EQ(keys(got), keys(expected));
    QSet<long> ids;
    for (const SFragment &f : got)
        ids.insert(f.lId);
    EXPECT_EQ(ids.size(), got.size());
}

TEST_F(CliTest, UsageErrorsAndHelp)
{
    struct Case
    {
        QStringList args;
        int iExit;
    };
    const std::vector<Case> cases = {
        {{}, 2},
        {{"frobnicate"}, 2},
        {{"scan"}, 2},
        {{"list", "extra"}, 2},
        {{"list", "--bogus"}, 2},
        {{"export", "1"}, 2},
        {{"export", "1", "--all", "--to", "x"}, 2},
        {{"export", "--to", "x"}, 2},
        {{"merge", "abc", "--to", "x"}, 2},
        {{"merge", "--to", "x"}, 2},
        {{"scan", "--all", "x"}, 2},
        {{"--workdir"}, 2},
        {{"--help"}, 0},
        {{"scan", "--help"}, 0},
        {{"export", "-h"}, 0},
        {{"list", "--overwrite"}, 2},
    };
    for (const Case &c : cases) {
        const SRun r = runCli(c.args);
        EXPECT_EQ(r.iExit, c.iExit) << c.args.join(' ').toStdString();
        if (c.iExit == 2)
            EXPECT_TRUE(r.baErr.contains("usage:")) << c.args.join(' ').toStdString();
        else
            EXPECT_TRUE(r.baOut.contains("usage:")) << c.args.join(' ').toStdString();
    }
}

TEST_F(CliTest, FailuresSayWhatWentWrong)
{
    const SRun missing = runCli({"--workdir", work("m"), "scan", work("nothing-here.img")});
    EXPECT_EQ(missing.iExit, 1);
    EXPECT_TRUE(missing.baErr.contains("cannot open"));

    const SRun noHistory = runCli({"--workdir", work("empty"), "resume"});
    EXPECT_EQ(noHistory.iExit, 1);
    EXPECT_TRUE(noHistory.baErr.contains("no scan history"));

    // A history written with one key cannot be read with another; it stays as it was.
    ASSERT_TRUE(writeFile(work("small.img"), readFile(s_strImage).left(12 * 1024 * 1024)));
    ASSERT_EQ(runCli({"--workdir", work("k"), "scan", work("small.img")}).iExit, 0);
    const QByteArray before = readFile(work("k/Save/TarnwickHalvercrestDBNew.db"));
    QProcessEnvironment other = QProcessEnvironment::systemEnvironment();
    other.insert("TARNWICK_DB_KEY", "00000000-1111-2222-3333-444444444444");
    const SRun wrongKey = runCli({"--workdir", work("k"), "list"}, other);
    EXPECT_EQ(wrongKey.iExit, 1);
    EXPECT_TRUE(wrongKey.baErr.contains("another key"));
    EXPECT_EQ(readFile(work("k/Save/TarnwickHalvercrestDBNew.db")), before);

    // An output folder that cannot be created.
    ASSERT_TRUE(writeFile(work("plain-file"), "x"));
    const SRun badOut = runCli({"--workdir", work("k"), "export", "--all", "--to", work("plain-file/sub")});
    EXPECT_EQ(badOut.iExit, 1);
    EXPECT_TRUE(badOut.baErr.contains("cannot create"));
}

// Every verb that reads the history opens it the same way: without one, each
// says the same and ends with 1 before doing anything else. While another
// process holds the working folder, the readers run; those that would store
// the card's files say once that they do not, and resume changes nothing.
TEST_F(CliTest, EveryVerbOpensTheHistoryTheSameWay)
{
    const QStringList qlReaders[] = {
        {"list"},
        {"list", "--json"},
        {"files"},
        {"resume"},
        {"export", "--all", "--to", work("out-fragments")},
        {"export", "--all", "--as", "raw", "--to", work("out-raw")},
        {"export", "--all", "--as", "file", "--to", work("out-files")},
        {"merge", "1", "--to", work("out-merged.bin")},
    };
    const QString strHistory = QDir(work("none")).absoluteFilePath("Save/TarnwickHalvercrestDBNew.db");
    const QByteArray baNoHistory =
        ("tarnwick-cli: no scan history in " + strHistory + " (start one with 'scan')\n").toUtf8();
    for (const QStringList &qlArgs : qlReaders) {
        const SRun r = runCli(QStringList{"--workdir", work("none")} + qlArgs);
        const std::string strCase = qlArgs.join(' ').toStdString();
        EXPECT_EQ(r.iExit, 1) << strCase;
        EXPECT_EQ(r.baErr, baNoHistory) << strCase;
        EXPECT_EQ(r.baOut, QByteArray()) << strCase;
    }
    EXPECT_EQ(QDir(m_dir.path()).entryList({"out-*"}), QStringList());

    ASSERT_TRUE(writeFile(work("small.img"), readFile(s_strImage).left(12 * 1024 * 1024)));
    ASSERT_EQ(runCli({"--workdir", work("w"), "scan", work("small.img")}).iExit, 0);
    const QString strLock = work("w/Save/Tarnwick.lock");
    const QByteArray baHolder = QString("process %1 (holder)").arg(::getpid()).toUtf8();
    // The lock goes with this open file, so the tool, opening its own,
    // finds it taken.
    QFile lock(strLock);
    ASSERT_TRUE(lock.open(QIODevice::ReadWrite | QIODevice::Truncate));
    ASSERT_EQ(lock.write(baHolder + "\n"), baHolder.size() + 1);
    lock.flush();
    ASSERT_EQ(::flock(lock.handle(), LOCK_EX | LOCK_NB), 0);
    const QByteArray baHistory = readFile(work("w/Save/TarnwickHalvercrestDBNew.db"));
    const QByteArray baInUse =
        "tarnwick-cli: the working folder " + QFileInfo(strLock).absolutePath().toUtf8() + " is in use by " + baHolder;
    for (const QStringList &qlArgs : qlReaders) {
        const SRun r = runCli(QStringList{"--workdir", work("w")} + qlArgs);
        const std::string strCase = qlArgs.join(' ').toStdString() + ": " + r.baErr.toStdString();
        const bool bResume = qlArgs.first() == "resume";
        const bool bCardFiles = qlArgs.first() == "files" || qlArgs.contains("file");
        EXPECT_EQ(r.iExit, bResume ? 1 : 0) << strCase;
        EXPECT_EQ(r.baErr.count(baInUse), bResume || bCardFiles ? 1 : 0) << strCase;
        if (bResume) {
            EXPECT_TRUE(r.baErr.contains(baInUse + "; nothing was changed\n")) << strCase;
        }
        if (bCardFiles) {
            EXPECT_TRUE(r.baErr.contains(baInUse + "; the card's files are not stored with the history\n")) << strCase;
        }
    }
    EXPECT_EQ(readFile(work("w/Save/TarnwickHalvercrestDBNew.db")), baHistory);
}

// Raw files and clean pictures: a card with intact raw files in both byte
// orders, one whose raw data another file's cluster splits, and one cut by
// the end of the card.
TEST(CliExportModes, RawFilesAndPicturesComeBackExact)
{
    using namespace ArwFixture;
    QTemporaryDir dir;
    ArwFixture::SCodedArwOptions sBig;
    sBig.bBigEndian = true;
    const SArwFile aIntact[] = {codedArw(201), codedArw(202, sBig), codedArw(203)};
    const qint64 aAt[] = {512 * 3, 4 * kMiB, 7 * kMiB + 512 * 9};
    CImageBuilder builder(9);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(builder.addArwFile(aAt[i], aIntact[i], 201 + uint32_t(i)));
    // Split: the raw data continues one foreign cluster later.
    const SArwFile fSplit = codedArw(204);
    const qint64 i64SplitAt = 10 * kMiB;
    const int i32Cut = int((fSplit.i64RawStart + 65536) / 32768 * 32768);
    QByteArray baSplit = fSplit.baData.left(i32Cut);
    QByteArray baForeign(32768, '\0');
    fillBytes(baForeign.data(), baForeign.size(), 0, 99, Filler::Random);
    baSplit += baForeign + fSplit.baData.mid(i32Cut);
    SArwFile fSplitPlaced = fSplit;
    fSplitPlaced.baData = baSplit;
    ASSERT_TRUE(builder.addArwFile(i64SplitAt, fSplitPlaced, 204));
    // Cut by the end of the card.
    const SArwFile fCut = codedArw(205);
    const qint64 i64CutAt = 13 * kMiB;
    ASSERT_TRUE(builder.addArwFile(i64CutAt, fCut, 205));
    const qint64 i64Size = i64CutAt + fCut.baData.size() - 4096;
    const QString strImage = dir.filePath("card.img");
    ASSERT_TRUE(builder.writeTo(strImage, i64Size));
    const QByteArray baImage = readFile(strImage);

    const QString strWork = dir.filePath("w");
    const SRun scan = runCli({"--workdir", strWork, "scan", strImage});
    ASSERT_EQ(scan.iExit, 0) << scan.baErr.toStdString();
    const SRun list = runCli({"--workdir", strWork, "list", "--json"});
    ASSERT_EQ(list.iExit, 0) << list.baErr.toStdString();
    // The scan printed every find as the history holds it, raw ranges too
    // (the listing has a header line first).
    const SRun listText = runCli({"--workdir", strWork, "list"});
    EXPECT_EQ(listText.baOut.mid(listText.baOut.indexOf('\n') + 1), scan.baOut);

    // Every preview and thumbnail is found, complete, and ends at its end
    // marker; the raw range is there exactly for the intact files.
    QMap<qint64, QJsonObject> mapByStart;
    for (const QByteArray &baLine : list.baOut.split('\n'))
        if (!baLine.trimmed().isEmpty()) {
            const QJsonObject o = QJsonDocument::fromJson(baLine).object();
            mapByStart.insert(o["start"].toVariant().toLongLong(), o);
        }
    const struct
    {
        qint64 i64At;
        const SArwFile *pFile;
        bool bRaw;
    } aFiles[] = {{aAt[0], &aIntact[0], true},
                  {aAt[1], &aIntact[1], true},
                  {aAt[2], &aIntact[2], true},
                  {i64SplitAt, &fSplit, false},
                  {i64CutAt, &fCut, false}};
    for (const auto &f : aFiles) {
        for (const auto &picture : {std::make_pair(f.pFile->i64PreviewStart, f.pFile->i64PreviewEnd),
                                    std::make_pair(f.pFile->i64ThumbStart, f.pFile->i64ThumbEnd)}) {
            ASSERT_TRUE(mapByStart.contains(f.i64At + picture.first)) << f.i64At;
            const QJsonObject o = mapByStart.value(f.i64At + picture.first);
            EXPECT_EQ(o["complete"], QJsonValue(true)) << f.i64At;
            EXPECT_EQ(o["picture_end"].toVariant().toLongLong(), f.i64At + picture.second) << f.i64At;
            // Both pictures name their file's container, intact or not; a
            // thumbnail says whether its photo is gone with the raw file.
            const bool bThumbnail = picture.first == f.pFile->i64ThumbStart;
            EXPECT_EQ(o["container"].toVariant().toLongLong(), f.i64At) << f.i64At;
            EXPECT_EQ(o["picture_role"], QJsonValue(bThumbnail ? "thumbnail" : "preview")) << f.i64At;
            EXPECT_EQ(o["photo_lost"], bThumbnail ? QJsonValue(!f.bRaw) : QJsonValue()) << f.i64At;
            if (f.bRaw) {
                EXPECT_EQ(o["raw_start"].toVariant().toLongLong(), f.i64At);
                EXPECT_EQ(o["raw_end"].toVariant().toLongLong(), f.i64At + f.pFile->baData.size());
            } else {
                EXPECT_TRUE(o["raw_start"].isNull()) << f.i64At;
                EXPECT_TRUE(o["raw_end"].isNull()) << f.i64At;
            }
        }
    }

    // Raw: one file per intact raw file, byte-identical, counted as files:
    // each file's thumbnail comes with its preview. Asked for all finds, the
    // four without a raw file are counted, not failed; named, one fails.
    const QString strRaw = dir.filePath("raw");
    const SRun raw = runCli({"--workdir", strWork, "export", "--all", "--as", "raw", "--to", strRaw});
    EXPECT_EQ(raw.iExit, 0) << raw.baErr.toStdString();
    EXPECT_TRUE(raw.baErr.endsWith("3 of 3 raw files written to " + strRaw.toUtf8()
                                   + "\n3 finds share their raw file with another find"
                                     "\n4 finds have no whole raw file\n"))
        << raw.baErr.toStdString();
    EXPECT_FALSE(raw.baErr.contains("has no intact raw file")) << raw.baErr.toStdString();
    const QString strSplitId = QString::number(mapByStart.value(i64SplitAt + fSplit.i64PreviewStart)["id"].toInt());
    const QString strIntactId = QString::number(mapByStart.value(aAt[0] + aIntact[0].i64PreviewStart)["id"].toInt());
    const QString strThumbId = QString::number(mapByStart.value(aAt[0] + aIntact[0].i64ThumbStart)["id"].toInt());
    const SRun named =
        runCli({"--workdir", strWork, "export", "--as", "raw", "--to", dir.filePath("named"), strIntactId, strSplitId});
    EXPECT_EQ(named.iExit, 1) << named.baErr.toStdString();
    EXPECT_TRUE(named.baErr.contains(QString("fragment %1 has no intact raw file").arg(strSplitId).toUtf8()))
        << named.baErr.toStdString();
    EXPECT_TRUE(named.baErr.contains("1 of 1 raw file written")) << named.baErr.toStdString();
    EXPECT_FALSE(named.baErr.contains("no whole raw file")) << named.baErr.toStdString();
    // A preview and its thumbnail, named: one file, and nothing failed.
    const QString strPair = dir.filePath("pair");
    const SRun pair = runCli({"--workdir", strWork, "export", "--as", "raw", "--to", strPair, strThumbId, strIntactId});
    EXPECT_EQ(pair.iExit, 0) << pair.baErr.toStdString();
    EXPECT_EQ(pair.baErr.toStdString(),
              ("1 of 1 raw file written to " + strPair.toUtf8() + "\n1 find shares its raw file with another find\n")
                  .toStdString());
    EXPECT_EQ(QDir(strPair).entryList(QDir::Files),
              QStringList{QString("%1-raw.ARW").arg(strThumbId.toInt(), 6, 10, QChar('0'))});
    // Intact raw files are whole: nothing of them was zero-filled.
    for (const QJsonObject &o : mapByStart)
        if (!o["raw_end"].isNull()) {
            EXPECT_EQ(o["raw_damaged"], QJsonValue(false));
            EXPECT_EQ(o["raw_zero_filled"], QJsonValue(QJsonArray()));
        } else {
            EXPECT_TRUE(o["raw_damaged"].isNull());
        }
    QStringList qlRawFiles = QDir(strRaw).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(qlRawFiles.size(), 3) << qlRawFiles.join(",").toStdString();
    QSet<QByteArray> setWritten;
    for (const QString &strName : qlRawFiles) {
        EXPECT_TRUE(strName.endsWith("-raw.ARW")) << strName.toStdString();
        setWritten.insert(readFile(QDir(strRaw).filePath(strName)));
    }
    for (const SArwFile &f : aIntact)
        EXPECT_TRUE(setWritten.contains(f.baData));

    // Pictures: exactly the JPEG streams, beside the fragments in one folder.
    const QString strOut = dir.filePath("out");
    const SRun pictures = runCli({"--workdir", strWork, "export", "--all", "--as", "picture", "--to", strOut});
    EXPECT_EQ(pictures.iExit, 0) << pictures.baErr.toStdString();
    const SRun fragments = runCli({"--workdir", strWork, "export", "--all", "--to", strOut});
    EXPECT_EQ(fragments.iExit, 0) << fragments.baErr.toStdString();
    const QStringList qlJpg = QDir(strOut).entryList({"*.jpg"}, QDir::Files);
    EXPECT_EQ(qlJpg.size(), mapByStart.size());
    EXPECT_EQ(QDir(strOut).entryList({"*.ARW"}, QDir::Files).size(), mapByStart.size());
    for (const QJsonObject &o : mapByStart) {
        const QString strName = QString("%1.jpg").arg(o["id"].toInt(), 6, 10, QChar('0'));
        const qint64 a = o["start"].toVariant().toLongLong(), b = o["picture_end"].toVariant().toLongLong();
        EXPECT_EQ(readFile(QDir(strOut).filePath(strName)), baImage.mid(int(a), int(b - a))) << strName.toStdString();
    }

    // The plain list shows the same facts.
    const SRun plain = runCli({"--workdir", strWork, "list"});
    EXPECT_TRUE(plain.baOut.startsWith(
        "id\tsource\tstart\tend\tlength\twidth\theight\tcomplete\tpicture_end\traw_start\traw_end\traw_zero_filled\n"));
    EXPECT_TRUE(plain.baOut.contains(QString("\tyes\t%1\t%2\t%3\t-\n")
                                         .arg(aAt[0] + aIntact[0].i64PreviewEnd)
                                         .arg(aAt[0])
                                         .arg(aAt[0] + aIntact[0].baData.size())
                                         .toUtf8()));
}

// Containers that name the maker and hold a real preview where their IFD
// says, but loop or name no sensor data, in both byte orders, beside one
// whole raw file: every preview is found, only the whole file gets a raw
// range, and exporting all raw files writes that one and succeeds.
// `list --json` names the camera and the time taken of every find: a raw
// file's pictures from its container (whole or cut off by the card's end),
// a JPEG from its own Exif block, null where nothing says; the same after
// the history is read again by another process.
TEST(CliTags, ListGivesTheCameraAndTheTimeTaken)
{
    using namespace ArwFixture;
    QTemporaryDir dir;
    SCodedArwOptions sTaken;
    sTaken.strTaken = "2024:05:06 07:08:10";
    const SArwFile fDated = codedArw(321, sTaken), fUndated = codedArw(322), fCut = codedArw(323, sTaken);
    const QByteArray baExif = jpegWithExif(
        previewJpeg(324), tiffWithTags(true, {{0x010F, "Canon"}, {0x0110, "Canon EOS R5"}}, "2023:01:02 03:04:05"));
    const qint64 i64DatedAt = 0, i64UndatedAt = 2 * kMiB, i64ExifAt = 4 * kMiB, i64PlainAt = 5 * kMiB,
                 i64CutAt = 6 * kMiB;
    CImageBuilder builder(17, Filler::NoMarkers);
    ASSERT_TRUE(builder.addArwFile(i64DatedAt, fDated, 321));
    ASSERT_TRUE(builder.addArwFile(i64UndatedAt, fUndated, 322));
    ASSERT_TRUE(builder.addJpeg(i64ExifAt, baExif, 324));
    ASSERT_TRUE(builder.addJpeg(i64PlainAt, previewJpeg(325), 325));
    ASSERT_TRUE(builder.addArwFile(i64CutAt, fCut, 323));
    const QString strImage = dir.filePath("card.img");
    ASSERT_TRUE(builder.writeTo(strImage, i64CutAt + fCut.i64PreviewEnd + 4096));

    const QString strWork = dir.filePath("w");
    const SRun scan = runCli({"--workdir", strWork, "scan", strImage});
    ASSERT_EQ(scan.iExit, 0) << scan.baErr.toStdString();
    const SRun list = runCli({"--workdir", strWork, "list", "--json"});
    ASSERT_EQ(list.iExit, 0) << list.baErr.toStdString();
    QMap<qint64, QJsonObject> mapByStart;
    for (const QByteArray &baLine : list.baOut.split('\n'))
        if (!baLine.trimmed().isEmpty()) {
            const QJsonObject o = QJsonDocument::fromJson(baLine).object();
            mapByStart.insert(o["start"].toVariant().toLongLong(), o);
        }
    const QJsonValue vNull;
    const struct
    {
        qint64 i64Start;
        QJsonValue vTaken, vCamera;
    } aCases[] = {
        {i64DatedAt + fDated.i64PreviewStart, "2024-05-06T07:08:10", "SONY ILCE-7M3"},
        {i64DatedAt + fDated.i64ThumbStart, "2024-05-06T07:08:10", "SONY ILCE-7M3"},
        {i64UndatedAt + fUndated.i64PreviewStart, vNull, "SONY ILCE-7M3"},
        {i64UndatedAt + fUndated.i64ThumbStart, vNull, "SONY ILCE-7M3"},
        {i64ExifAt, "2023-01-02T03:04:05", "Canon EOS R5"},
        {i64PlainAt, vNull, vNull},
        {i64CutAt + fCut.i64PreviewStart, "2024-05-06T07:08:10", "SONY ILCE-7M3"},
        {i64CutAt + fCut.i64ThumbStart, "2024-05-06T07:08:10", "SONY ILCE-7M3"},
    };
    EXPECT_EQ(mapByStart.size(), int(std::size(aCases)));
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.i64Start);
        ASSERT_TRUE(mapByStart.contains(c.i64Start));
        const QJsonObject o = mapByStart.value(c.i64Start);
        EXPECT_TRUE(o.contains("taken") && o.contains("camera"));
        EXPECT_EQ(o["taken"], c.vTaken);
        EXPECT_EQ(o["camera"], c.vCamera);
    }
    // The cut file's pictures are not in an intact raw file: their tags come
    // from the container all the same.
    EXPECT_TRUE(mapByStart.value(i64CutAt + fCut.i64PreviewStart)["raw_start"].isNull());
}

// Raw files of newer bodies name three pictures: scan and list say which
// each is, and a thumbnail's photo counts as lost only when neither its
// full-size JPEG nor (beside an intact raw file) its preview was found. A
// whole full-size JPEG saves the photo of a file whose raw data is split;
// an older file split the same way has lost it.
TEST(CliRoles, NewerRawFilesNameTheirFullSizePictureAndAWholeOneSavesThePhoto)
{
    using namespace ArwFixture;
    QTemporaryDir dir;
    SCodedArwOptions sFull, sFullBig;
    sFull.bFullSizeJpeg = sFullBig.bFullSizeJpeg = true;
    sFullBig.bBigEndian = true;
    // Another file's cluster in place of one of the raw data's.
    const auto fnSplit = [](SArwFile f, uint32_t u32Seed) {
        QByteArray baForeign(32768, '\0');
        fillBytes(baForeign.data(), baForeign.size(), 0, u32Seed, Filler::Random);
        f.baData.replace(int((f.i64RawStart + 65536) / 32768 * 32768), baForeign.size(), baForeign);
        return f;
    };
    const struct
    {
        SArwFile sFile;
        bool bRaw, bPhotoLost;
    } aFiles[] = {
        {codedArw(331, sFull), true, false},
        {codedArw(332, sFullBig), true, false},
        {fnSplit(codedArw(333, sFull), 91), false, false},
        {codedArw(334), true, false},
        {fnSplit(codedArw(335), 92), false, true},
    };
    CImageBuilder builder(19, Filler::NoMarkers);
    QList<qint64> qlAt;
    qint64 i64At = 512 * 7;
    for (const auto &f : aFiles) {
        ASSERT_TRUE(builder.addArwFile(i64At, f.sFile, 331 + uint32_t(qlAt.size())));
        qlAt.append(i64At);
        i64At = (i64At + f.sFile.baData.size() + 70000) / 512 * 512;
    }
    const QString strImage = dir.filePath("card.img");
    ASSERT_TRUE(builder.writeTo(strImage, i64At));

    const QString strWork = dir.filePath("w");
    const SRun scan = runCli({"--workdir", strWork, "scan", "--json", strImage});
    ASSERT_EQ(scan.iExit, 0) << scan.baErr.toStdString();
    const SRun list = runCli({"--workdir", strWork, "list", "--json"});
    ASSERT_EQ(list.iExit, 0) << list.baErr.toStdString();
    const auto fnByStart = [](const QByteArray &baOut) {
        QMap<qint64, QJsonObject> map;
        for (const QByteArray &baLine : baOut.split('\n'))
            if (!baLine.trimmed().isEmpty()) {
                const QJsonObject o = QJsonDocument::fromJson(baLine).object();
                map.insert(o["start"].toVariant().toLongLong(), o);
            }
        return map;
    };
    const QMap<qint64, QJsonObject> mapScan = fnByStart(scan.baOut), mapList = fnByStart(list.baOut);
    int i32Pictures = 0;
    for (int i = 0; i < int(std::size(aFiles)); ++i) {
        const SArwFile &f = aFiles[i].sFile;
        const qint64 i64File = qlAt[i];
        const struct
        {
            qint64 i64Start, i64End;
            const char *pRole;
        } aPictures[] = {{f.i64ThumbStart, f.i64ThumbEnd, "thumbnail"},
                         {f.i64PreviewStart, f.i64PreviewEnd, "preview"},
                         {f.i64FullSizeStart, f.i64FullSizeEnd, "full-size"}};
        for (const auto &p : aPictures) {
            if (p.i64End == 0)
                continue;
            ++i32Pictures;
            SCOPED_TRACE(::testing::Message() << "file " << i << ", " << p.pRole);
            ASSERT_TRUE(mapList.contains(i64File + p.i64Start));
            const QJsonObject o = mapList.value(i64File + p.i64Start);
            EXPECT_EQ(o["complete"], QJsonValue(true));
            EXPECT_EQ(o["picture_end"].toVariant().toLongLong(), i64File + p.i64End);
            EXPECT_EQ(o["container"].toVariant().toLongLong(), i64File);
            EXPECT_EQ(o["picture_role"], QJsonValue(p.pRole));
            EXPECT_EQ(mapScan.value(i64File + p.i64Start)["picture_role"], QJsonValue(p.pRole));
            EXPECT_EQ(o["raw_end"].isNull(), !aFiles[i].bRaw);
            const bool bThumbnail = p.i64Start == f.i64ThumbStart;
            EXPECT_EQ(o["photo_lost"], bThumbnail ? QJsonValue(aFiles[i].bPhotoLost) : QJsonValue());
        }
    }
    EXPECT_EQ(mapList.size(), i32Pictures);
}

TEST(CliExportModes, HostileContainersGiveTheirPicturesButNoRawFile)
{
    using namespace ArwFixture;
    QTemporaryDir dir;
    CImageBuilder builder(17);
    QList<std::pair<qint64, SArwFile>> qlPlaced;
    qint64 i64At = 512 * 5;
    uint32_t u32Seed = 401;
    for (bool bBig : {false, true})
        for (HostileArw eKind : {HostileArw::LoopToIfd0, HostileArw::IfdIsItsOwnNext, HostileArw::LoopWithSensorData,
                                 HostileArw::LastIfdIsItsOwnNext, HostileArw::NoSensorData}) {
            const SArwFile f = hostileArw(u32Seed, bBig, eKind);
            ASSERT_TRUE(builder.addArwFile(i64At, f, u32Seed++)) << hostileArwName(eKind);
            qlPlaced.append({i64At, f});
            i64At = (i64At + f.baData.size() + 64 * 1024) / 512 * 512;
        }
    const SArwFile fWhole = hostileArw(u32Seed, false, HostileArw::None);
    ASSERT_TRUE(builder.addArwFile(i64At, fWhole, u32Seed));
    const QString strImage = dir.filePath("hostile.img");
    ASSERT_TRUE(builder.writeTo(strImage, i64At + fWhole.baData.size() + 1024 * 1024));

    const QString strWork = dir.filePath("w");
    ASSERT_EQ(runCli({"--workdir", strWork, "scan", strImage}).iExit, 0);
    const SRun list = runCli({"--workdir", strWork, "list", "--json"});
    ASSERT_EQ(list.iExit, 0) << list.baErr.toStdString();
    QMap<qint64, QJsonObject> mapByStart;
    for (const QByteArray &baLine : list.baOut.split('\n'))
        if (!baLine.trimmed().isEmpty()) {
            const QJsonObject o = QJsonDocument::fromJson(baLine).object();
            mapByStart.insert(o["start"].toVariant().toLongLong(), o);
        }
    int i32NoRaw = 0;
    for (const QJsonObject &o : mapByStart)
        i32NoRaw += o["raw_start"].isNull() ? 1 : 0;
    for (const auto &placed : qlPlaced) {
        const QJsonObject o = mapByStart.value(placed.first + placed.second.i64PreviewStart);
        ASSERT_FALSE(o.isEmpty()) << placed.first;
        EXPECT_EQ(o["complete"], QJsonValue(true)) << placed.first;
        EXPECT_TRUE(o["raw_start"].isNull()) << placed.first;
    }
    EXPECT_EQ(mapByStart.value(i64At + fWhole.i64PreviewStart)["raw_start"].toVariant().toLongLong(), i64At);

    const QString strRaw = dir.filePath("raw");
    const SRun raw = runCli({"--workdir", strWork, "export", "--all", "--as", "raw", "--to", strRaw});
    EXPECT_EQ(raw.iExit, 0) << raw.baErr.toStdString();
    EXPECT_TRUE(raw.baErr.contains(QString("\n%1 finds have no whole raw file\n").arg(i32NoRaw).toUtf8()))
        << raw.baErr.toStdString();
    const QStringList qlFiles = QDir(strRaw).entryList(QDir::Files);
    ASSERT_EQ(qlFiles.size(), 1) << qlFiles.join(",").toStdString();
    EXPECT_EQ(readFile(QDir(strRaw).filePath(qlFiles[0])), fWhole.baData);
}

namespace
{
// The files of a folder, hidden ones too (an unfinished export is hidden).
QStringList allFiles(const QString &strFolder)
{
    return QDir(strFolder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// A tmpfs of i64Bytes mounted on strFolder for the life of the object, where
// this machine lets a test mount one.
class CSmallTmpfs
{
public:
    CSmallTmpfs(const QString &strFolder, qint64 i64Bytes)
        : m_baFolder(QFile::encodeName(strFolder))
    {
        QDir().mkpath(strFolder);
        m_bMounted = ::mount("tarnwick-test", m_baFolder.constData(), "tmpfs", 0,
                             QByteArray("size=" + QByteArray::number(i64Bytes)).constData())
                     == 0;
    }
    ~CSmallTmpfs()
    {
        if (m_bMounted)
            ::umount2(m_baFolder.constData(), MNT_DETACH);
    }
    bool mfMounted() const { return m_bMounted; }

private:
    QByteArray m_baFolder;
    bool m_bMounted = false;
};
} // namespace

// Raw files and pictures that cannot be written whole: a card cut short
// after the scan (one raw file and its pictures are no longer there), and a
// target folder that fills up. Each export names what it did not write,
// ends with exit 1, and leaves nothing under a final name that is not whole
// and no unfinished file behind.
TEST(CliExportModes, ACardCutAfterTheScanAndAFullTargetAreNamed)
{
    using namespace ArwFixture;
    QTemporaryDir dir;
    const SArwFile aFiles[] = {codedArw(211), codedArw(212), codedArw(213)};
    const qint64 aAt[] = {512 * 5, 4 * kMiB, 8 * kMiB};
    CImageBuilder builder(11);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(builder.addArwFile(aAt[i], aFiles[i], 211 + uint32_t(i)));
    const QString strImage = dir.filePath("card.img");
    ASSERT_TRUE(builder.writeTo(strImage, aAt[2] + aFiles[2].baData.size() + kMiB));
    const QByteArray baImage = readFile(strImage);
    const QString strWork = dir.filePath("w");
    ASSERT_EQ(runCli({"--workdir", strWork, "scan", strImage}).iExit, 0);
    const SRun list = runCli({"--workdir", strWork, "list", "--json"});
    ASSERT_EQ(list.iExit, 0) << list.baErr.toStdString();
    QList<QJsonObject> qlFinds;
    for (const QByteArray &baLine : list.baOut.split('\n'))
        if (!baLine.trimmed().isEmpty())
            qlFinds.append(QJsonDocument::fromJson(baLine).object());
    ASSERT_EQ(qlFinds.size(), 6);
    auto pictureOf = [&](const QJsonObject &o) {
        const qint64 a = o["start"].toVariant().toLongLong(), b = o["picture_end"].toVariant().toLongLong();
        return baImage.mid(int(a), int(b - a));
    };
    QSet<QByteArray> setRaws, setPictures;
    for (const SArwFile &f : aFiles)
        setRaws.insert(f.baData);
    for (const QJsonObject &o : qlFinds)
        setPictures.insert(pictureOf(o));

    // Whatever sits under a final name is whole; nothing unfinished stays.
    auto checkOutcome = [&](const SRun &r, const QString &strFolder, const QSet<QByteArray> &setWhole,
                            const char *pWhat, bool bRaw) -> int {
        EXPECT_EQ(r.iExit, 1) << pWhat << ": " << r.baErr.toStdString();
        int i32Named = 0;
        for (const QJsonObject &o : qlFinds)
            if (r.baErr.contains(QString("fragment %1 was not written whole").arg(o["id"].toInt()).toUtf8()))
                ++i32Named;
        EXPECT_GT(i32Named, 0) << pWhat << ": " << r.baErr.toStdString();
        const QStringList qlFiles = allFiles(strFolder);
        for (const QString &strName : qlFiles) {
            EXPECT_FALSE(strName.startsWith('.')) << pWhat << ": left behind: " << strName.toStdString();
            EXPECT_TRUE(setWhole.contains(readFile(QDir(strFolder).filePath(strName))))
                << pWhat << ": not whole: " << strName.toStdString();
        }
        // Raw files are counted as files, three in all.
        const QString qsCount = bRaw ? QString("%1 of 3 raw files written").arg(qlFiles.size())
                                     : QString("%1 of 6 fragments written").arg(6 - i32Named);
        EXPECT_TRUE(r.baErr.contains(qsCount.toUtf8())) << pWhat << ": " << r.baErr.toStdString();
        std::printf("[ export ] %s: %d of 6 named as not written, %d files whole\n", pWhat, i32Named,
                    int(qlFiles.size()));
        return int(qlFiles.size());
    };

    // A target that takes the first raw file and a part of the second.
    {
        const QString strFull = dir.filePath("full-raw");
        CSmallTmpfs tmpfs(strFull, aFiles[0].baData.size() + aFiles[1].baData.size() / 2);
        if (tmpfs.mfMounted()) {
            const SRun raw = runCli({"--workdir", strWork, "export", "--all", "--as", "raw", "--to", strFull});
            EXPECT_GE(checkOutcome(raw, strFull, setRaws, "raw files into a full folder", true), 1);
        } else {
            std::printf("[ skipped ] no tmpfs can be mounted here\n");
        }
    }
    // A target that takes about half of the pictures.
    {
        qint64 i64Half = 0;
        for (const QByteArray &ba : setPictures)
            i64Half += (ba.size() + 4095) / 4096 * 4096;
        const QString strFull = dir.filePath("full-pictures");
        CSmallTmpfs tmpfs(strFull, i64Half / 2);
        if (tmpfs.mfMounted()) {
            const SRun pictures = runCli({"--workdir", strWork, "export", "--all", "--as", "picture", "--to", strFull});
            EXPECT_GE(checkOutcome(pictures, strFull, setPictures, "pictures into a full folder", false), 1);
        }
    }

    // After the scan the card ends in the middle of the last file's preview,
    // so neither its raw file nor that picture is there any more.
    ASSERT_TRUE(QFile::resize(strImage, aAt[2] + (aFiles[2].i64PreviewStart + aFiles[2].i64PreviewEnd) / 2));
    const QString strRaw = dir.filePath("raw");
    const SRun raw = runCli({"--workdir", strWork, "export", "--all", "--as", "raw", "--to", strRaw});
    EXPECT_EQ(checkOutcome(raw, strRaw, setRaws, "raw files from a card cut short", true), 2);
    const QString strPictures = dir.filePath("pictures");
    const SRun pictures = runCli({"--workdir", strWork, "export", "--all", "--as", "picture", "--to", strPictures});
    checkOutcome(pictures, strPictures, setPictures, "pictures from a card cut short", false);
}

// A new scan killed the moment the history was moved aside: the next command
// finds no task in the current history and the previous one as the backup,
// puts that back and says so, and nothing of the earlier scan is lost.
TEST_F(CliTest, AScanKilledAfterMovingTheHistoryAsideGivesItBack)
{
    const SRun first = runCli({"--workdir", work("w"), "scan", "--json", s_strImage});
    ASSERT_EQ(first.iExit, 0) << first.baErr.toStdString();
    const QList<SFragment> earlier = parseList(first.baOut);
    ASSERT_FALSE(earlier.isEmpty());

    // The rename is seen through inotify and the process frozen on the spot:
    // storing the task needs the encrypted file opened first, which takes
    // far longer than the notice.
    const int iNotify = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(iNotify, 0);
    ASSERT_GE(::inotify_add_watch(iNotify, QFile::encodeName(work("w/Save")).constData(), IN_MOVED_TO), 0);
    QProcess second;
    second.start(TARNWICK_CLI, {"--workdir", work("w"), "scan", s_strImage});
    ASSERT_TRUE(second.waitForStarted(10000));
    bool bMoved = false;
    alignas(struct inotify_event) char acEvents[4096];
    while (!bMoved) {
        const ssize_t n = ::read(iNotify, acEvents, sizeof acEvents);
        ASSERT_GT(n, 0);
        for (ssize_t i = 0; i < n;) {
            const auto *pEvent = reinterpret_cast<const struct inotify_event *>(acEvents + i);
            bMoved = bMoved || (pEvent->len > 0 && QByteArray(pEvent->name).endsWith("DBOld.db"));
            i += ssize_t(sizeof(struct inotify_event) + pEvent->len);
        }
    }
    ::kill(pid_t(second.processId()), SIGSTOP);
    ::kill(pid_t(second.processId()), SIGKILL);
    second.waitForFinished(10000);
    ::close(iNotify);
    ASSERT_TRUE(QFile::exists(work("w/Save/TarnwickHalvercrestDBOld.db")));

    const SRun list = runCli({"--workdir", work("w"), "list", "--json"});
    ASSERT_EQ(list.iExit, 0) << list.baErr.toStdString();
    EXPECT_TRUE(list.baErr.contains("previous scan history was put back")) << list.baErr.toStdString();
    EXPECT_EQ(keys(parseList(list.baOut)), keys(earlier));
    EXPECT_FALSE(QFile::exists(work("w/Save/TarnwickHalvercrestDBOld.db")));
    EXPECT_FALSE(QFile::exists(work("w/Save/TarnwickHalvercrestDBNew.db-journal")));
    // Said once: the history is whole again.
    const SRun again = runCli({"--workdir", work("w"), "list", "--json"});
    EXPECT_FALSE(again.baErr.contains("put back")) << again.baErr.toStdString();
    EXPECT_EQ(keys(parseList(again.baOut)), keys(earlier));
}

// A stopped scan whose source went away stays stopped and resumable: named,
// exit 1, never "finished"; back in its place it goes on; a file of another
// size or other bytes is refused as its new path, a renamed one is taken,
// and the scan ends with the finds of an uninterrupted one.
TEST_F(CliTest, AMissingSourceKeepsTheScanWhereItStopped)
{
    const SRun whole = runCli({"--workdir", work("whole"), "scan", "--json", s_strImage});
    ASSERT_EQ(whole.iExit, 0);
    const QList<SFragment> expected = parseList(whole.baOut);

    CFailingCard card;
    const QString qsSlow = QString("slow %1 %2 20\n").arg(12 * ArwFixture::kMiB).arg(60 * ArwFixture::kMiB);
    const QString qsWhy = card.mfMount(s_strImage, qsSlow);
    if (!qsWhy.isEmpty())
        GTEST_SKIP() << "no FUSE card on this machine: " << qsWhy.toStdString();
    // The history names the link; moving the link moves the source.
    const QString strSource = work("card.img"), strMoved = work("moved.img");
    ASSERT_TRUE(QFile::link(card.mfPath(), strSource));
    const SRun first = runCliInterrupted({"--workdir", work("w"), "scan", "--json", strSource}, SIGINT);
    ASSERT_EQ(first.iExit, 130) << first.baErr.toStdString();
    const int iStored = parseList(runCli({"--workdir", work("w"), "list", "--json"}).baOut).size();
    ASSERT_LT(iStored, expected.size()) << "the scan was not interrupted";

    ASSERT_TRUE(QFile::rename(strSource, strMoved));
    for (int i = 0; i < 2; ++i) {
        const SRun missing = runCli({"--workdir", work("w"), "resume", "--json"});
        EXPECT_EQ(missing.iExit, 1) << missing.baErr.toStdString();
        EXPECT_TRUE(missing.baErr.contains(QFile::encodeName(strSource) + " cannot be opened"))
            << missing.baErr.toStdString();
        EXPECT_TRUE(missing.baErr.contains("stopped: ")) << missing.baErr.toStdString();
        EXPECT_FALSE(missing.baErr.contains("finished")) << missing.baErr.toStdString();
        EXPECT_TRUE(missing.baOut.isEmpty());
        EXPECT_EQ(parseList(runCli({"--workdir", work("w"), "list", "--json"}).baOut).size(), iStored);
    }

    // Back in its place, the scan goes on (and is stopped again, still slow).
    ASSERT_TRUE(QFile::rename(strMoved, strSource));
    const SRun back = runCliInterrupted({"--workdir", work("w"), "resume", "--json"}, SIGINT);
    EXPECT_TRUE(back.iExit == 130 || back.iExit == 0) << back.baErr.toStdString();
    EXPECT_FALSE(parseList(back.baOut).isEmpty());
    ASSERT_TRUE(QFile::rename(strSource, strMoved));

    // Another size, and the right size with other bytes: refused, named,
    // and the history still names the old path.
    const QByteArray image = readFile(s_strImage);
    ASSERT_TRUE(writeFile(work("short.img"), image.left(image.size() - 512)));
    ASSERT_TRUE(writeFile(work("zeros.img"), QByteArray(image.size(), '\0')));
    const struct
    {
        const char *pFile;
        const char *pWhy;
    } aRefused[] = {{"short.img", "bytes, the source it would replace had"}, {"zeros.img", "holds other bytes"}};
    for (const auto &r : aRefused) {
        const SRun refused = runCli({"--workdir", work("w"), "resume", "--source", strSource + "=" + work(r.pFile)});
        EXPECT_EQ(refused.iExit, 1) << r.pFile;
        EXPECT_TRUE(refused.baErr.contains(r.pWhy)) << refused.baErr.toStdString();
        EXPECT_TRUE(refused.baErr.contains("nothing was changed")) << refused.baErr.toStdString();
    }
    const SRun unknown = runCli({"--workdir", work("w"), "resume", "--source", work("nothere.img") + "=" + strMoved});
    EXPECT_EQ(unknown.iExit, 1);
    EXPECT_TRUE(unknown.baErr.contains("the history has no source of that path")) << unknown.baErr.toStdString();

    ASSERT_TRUE(card.mfSetMap(QString()));
    const SRun pointed = runCli({"--workdir", work("w"), "resume", "--json", "--source", strSource + "=" + strMoved});
    ASSERT_EQ(pointed.iExit, 0) << pointed.baErr.toStdString();
    EXPECT_TRUE(pointed.baErr.contains("same bytes at")) << pointed.baErr.toStdString();
    EXPECT_TRUE(pointed.baErr.trimmed().split('\n').last().startsWith("finished: ")) << pointed.baErr.toStdString();
    const QList<SFragment> got = parseList(runCli({"--workdir", work("w"), "list", "--json"}).baOut);
    EXPECT_EQ(got.size(), expected.size()) << "a fragment was lost or stored twice";
    EXPECT_EQ(keys(got), keys(expected));
    for (const SFragment &f : got)
        EXPECT_EQ(f.strSource, strMoved);
}
