// What each find costs as their number grows: images of plain pictures (the
// same few dozen streams again and again, a cluster apart, as a photo card
// holds them) are scanned with tarnwick-cli; then `list --json` and
// `export --all --as picture` run on the history, and `cp -r` copies the
// exported folder, the same bytes in as many files, for comparison. Each
// figure is printed per find beside the same at every size, so that linear
// growth shows as equal columns.
//   build/bench/scale/bench_scale [FINDS...]        (default: 1000 20000)
// Images are made once under TARNWICK_BENCH_DIR (default /tmp/tarnwick-bench-scale)
// and kept for later runs.

#include "arwfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace ArwFixture;

namespace
{
constexpr int kPool = 32;          // distinct pictures
constexpr qint64 kCluster = 32768; // pictures start on cluster boundaries

struct SRun
{
    int iExit = -1;
    double dSeconds = 0;
    long lMaxRssKiB = 0;
};

// Runs a program with stdout to strOut (or /dev/null) and stderr to
// /dev/null; wall time and the child's peak resident memory.
SRun run(const QStringList &qlArgs, const QString &strOut = QString())
{
    std::vector<QByteArray> vArgs;
    for (const QString &s : qlArgs)
        vArgs.push_back(QFile::encodeName(s));
    std::vector<char *> vArgv;
    for (QByteArray &ba : vArgs)
        vArgv.push_back(ba.data());
    vArgv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray baOut = strOut.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(strOut);
    posix_spawn_file_actions_addopen(&actions, 1, baOut.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    SRun r;
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, vArgv[0], &actions, nullptr, vArgv.data(), environ) != 0)
        return r;
    int iStatus = 0;
    struct rusage usage;
    wait4(pid, &iStatus, 0, &usage);
    r.dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.iExit = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    r.lMaxRssKiB = usage.ru_maxrss;
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

QString makeImage(const QString &strDir, int i32Pictures)
{
    const QString strPath = strDir + QString("/pictures-%1.img").arg(i32Pictures);
    const QString strStamp = strPath + ".done";
    if (QFile::exists(strStamp))
        return strPath;
    std::vector<QByteArray> vPool;
    for (int i = 0; i < kPool; ++i)
        vPool.push_back(jpeg(JpegKind::Jfif, 640, 480, 7000 + uint32_t(i)));
    CImageBuilder builder(5, Filler::NoMarkers);
    qint64 i64At = kCluster;
    for (int i = 0; i < i32Pictures; ++i) {
        const QByteArray &ba = vPool[size_t(i % kPool)];
        if (!builder.addJpeg(i64At, ba, 7000 + uint32_t(i % kPool)))
            return QString();
        i64At += (ba.size() / kCluster + 2) * kCluster;
    }
    if (!builder.writeTo(strPath, i64At + kCluster))
        return QString();
    QFile stamp(strStamp);
    stamp.open(QIODevice::WriteOnly);
    return strPath;
}

struct SFigures
{
    int i32Finds = 0;
    qint64 i64ImageBytes = 0;
    SRun scan, list, exportPictures, copy;
    qint64 i64ListLines = 0;
};

qint64 lineCount(const QString &strFile)
{
    QFile file(strFile);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    qint64 n = 0;
    while (!file.atEnd()) {
        const QByteArray ba = file.read(1 << 20);
        n += ba.count('\n');
    }
    return n;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<int> qlSizes;
    for (int i = 1; i < argc; ++i)
        qlSizes << QString(argv[i]).toInt();
    if (qlSizes.isEmpty())
        qlSizes = {1000, 20000};
    const QString strDir = qEnvironmentVariable("TARNWICK_BENCH_DIR", "/tmp/tarnwick-bench-scale");
    QDir().mkpath(strDir);

    QList<SFigures> qlFigures;
    for (int i32Pictures : qlSizes) {
        SFigures f;
        const QString strImage = makeImage(strDir, i32Pictures);
        if (strImage.isEmpty()) {
            std::fprintf(stderr, "cannot write the image of %d pictures in %s\n", i32Pictures, qPrintable(strDir));
            return 1;
        }
        f.i64ImageBytes = QFileInfo(strImage).size();
        const QString strWork = strDir + QString("/work-%1").arg(i32Pictures);
        QDir(strWork).removeRecursively();
        run({"cat", strImage}); // the image in the page cache, as for every later step
        f.scan = run({TARNWICK_CLI, "--workdir", strWork, "scan", strImage});
        const QString strListed = strWork + "/list.json";
        f.list = run({TARNWICK_CLI, "--workdir", strWork, "list", "--json"}, strListed);
        f.i64ListLines = lineCount(strListed);
        f.i32Finds = int(f.i64ListLines);
        run({"sync"});
        f.exportPictures = run(
            {TARNWICK_CLI, "--workdir", strWork, "export", "--all", "--as", "picture", "--to", strWork + "/pictures"});
        run({"sync"});
        f.copy = run({"cp", "-r", strWork + "/pictures", strWork + "/copied"});
        if (f.scan.iExit != 0 || f.list.iExit != 0 || f.exportPictures.iExit != 0 || f.copy.iExit != 0)
            std::fprintf(stderr, "a step failed at %d pictures: scan %d, list %d, export %d, cp %d\n", i32Pictures,
                         f.scan.iExit, f.list.iExit, f.exportPictures.iExit, f.copy.iExit);
        qlFigures << f;
        QDir(strWork + "/pictures").removeRecursively();
        QDir(strWork + "/copied").removeRecursively();
    }

    std::printf("%-34s", "pictures in the image");
    for (int i32Pictures : qlSizes)
        std::printf("%16d", i32Pictures);
    std::printf("\n");
    const auto row = [&](const char *pName, auto fnValue, const char *pFormat) {
        std::printf("%-34s", pName);
        for (const SFigures &f : qlFigures)
            std::printf(pFormat, fnValue(f));
        std::printf("\n");
    };
    row(
        "finds listed", [](const SFigures &f) { return f.i32Finds; }, "%16d");
    row(
        "image (MB)", [](const SFigures &f) { return double(f.i64ImageBytes) / 1e6; }, "%16.1f");
    row(
        "scan (s)", [](const SFigures &f) { return f.scan.dSeconds; }, "%16.2f");
    row(
        "scan per find (ms)", [](const SFigures &f) { return f.scan.dSeconds * 1e3 / qMax(1, f.i32Finds); }, "%16.3f");
    row(
        "scan peak RSS (MB)", [](const SFigures &f) { return double(f.scan.lMaxRssKiB) / 1024; }, "%16.1f");
    row(
        "list --json (s)", [](const SFigures &f) { return f.list.dSeconds; }, "%16.3f");
    row(
        "list per find (us)", [](const SFigures &f) { return f.list.dSeconds * 1e6 / qMax(1, f.i32Finds); }, "%16.1f");
    row(
        "export --as picture (s)", [](const SFigures &f) { return f.exportPictures.dSeconds; }, "%16.3f");
    row(
        "export per find (us)", [](const SFigures &f) { return f.exportPictures.dSeconds * 1e6 / qMax(1, f.i32Finds); },
        "%16.1f");
    row(
        "cp -r of the export (s)", [](const SFigures &f) { return f.copy.dSeconds; }, "%16.3f");
    row(
        "export / cp", [](const SFigures &f) { return f.exportPictures.dSeconds / qMax(1e-9, f.copy.dSeconds); },
        "%16.2f");
    return 0;
}
