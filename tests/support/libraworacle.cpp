/*
 * Asks an external Node script, whose path is compiled in as TARNWICK_ORACLE_SCRIPT, for the raw
 * sample values of a camera file, and compares them with what a test expects. oracleRawValues runs
 * the script with the file and an answer path inside a temporary folder, waits for it to finish,
 * and hands the answer to parseAnswer. parseAnswer validates the JSON header line and unpacks the
 * samples into SOracleRaw. The byte-array overload first writes the data to a file for the path
 * overload, and oracleMismatch turns a comparison into a readable message, empty when every sample
 * agrees.
 */
#include "libraworacle.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

namespace
{
// Squeezes process output into one line for a message. It is trimmed first, so "a\nb\n" becomes "a
// | b" with no trailing separator.
QString oneLine(const QByteArray &ba)
{
    return QString::fromUtf8(ba).trimmed().replace('\n', " | ");
}

// The answer file: one line of JSON, then rawWidth x rawHeight samples,
// 16-bit little-endian (tests/oracle/rawvalues.mjs describes it).
bool parseAnswer(const QByteArray &baAnswer, SOracleRaw *pOut, QString *pWhy)
{
    // Everything after the first newline is sample data, so an answer without a newline is
    // rejected before any JSON parsing.
    const int i32Newline = baAnswer.indexOf('\n');
    if (i32Newline < 0) {
        *pWhy = QString("the oracle's answer has no header line (%1 bytes)").arg(baAnswer.size());
        return false;
    }
    QJsonParseError sError;
    const QJsonDocument doc = QJsonDocument::fromJson(baAnswer.left(i32Newline), &sError);
    const QJsonObject o = doc.object();
    if (sError.error != QJsonParseError::NoError || o.value("format").toString() != "tarnwick-raw-values") {
        *pWhy = QString("the oracle's header is not one it writes: %1").arg(oneLine(baAnswer.left(200)));
        return false;
    }
    if (o.value("version").toInt() != 1 || o.value("sampleBytes").toInt() != 2) {
        *pWhy = QString("the oracle's answer is version %1 with %2-byte samples; this reader knows version 1, 2 bytes")
                    .arg(o.value("version").toInt())
                    .arg(o.value("sampleBytes").toInt());
        return false;
    }
    // Missing or non-numeric sizes read as 0 and fail the check. The product is taken in 64 bits
    // and must match the bytes after the newline exactly; for example, 6000 x 4000 needs 48000000
    // bytes.
    const qint64 i64Width = o.value("rawWidth").toInt(), i64Height = o.value("rawHeight").toInt();
    const qint64 i64Bytes = baAnswer.size() - i32Newline - 1;
    if (i64Width <= 0 || i64Height <= 0 || i64Width * i64Height * 2 != i64Bytes) {
        *pWhy = QString("the oracle says %1 x %2 samples but sent %3 bytes of them")
                    .arg(i64Width)
                    .arg(i64Height)
                    .arg(i64Bytes);
        return false;
    }
    SOracleRaw sRaw;
    sRaw.i32Width = int(i64Width);
    sRaw.i32Height = int(i64Height);
    // The visible size and margins are copied as given, and read as 0 when absent; they are not
    // checked.
    sRaw.i32VisibleWidth = o.value("width").toInt();
    sRaw.i32VisibleHeight = o.value("height").toInt();
    sRaw.i32TopMargin = o.value("topMargin").toInt();
    sRaw.i32LeftMargin = o.value("leftMargin").toInt();
    sRaw.strLibRawVersion = o.value("decoder").toString();
    sRaw.vSamples.resize(size_t(i64Width * i64Height));
    // Samples are little-endian pairs: the bytes 0x34, 0x12 give 0x1234 (4660).
    const uchar *p = reinterpret_cast<const uchar *>(baAnswer.constData()) + i32Newline + 1;
    for (size_t i = 0; i < sRaw.vSamples.size(); ++i)
        sRaw.vSamples[i] = uint16_t(p[2 * i] | p[2 * i + 1] << 8);
    *pOut = std::move(sRaw);
    return true;
}
} // namespace

bool oracleRawValues(const QString &strArwPath, SOracleRaw *pOut, QString *pWhy, int i32TimeoutMs)
{
    // A null pWhy is pointed at a local, so the checks below can write reasons unconditionally.
    // *pOut is cleared first, so a failure never leaves an earlier answer behind.
    QString strIgnored;
    if (!pWhy)
        pWhy = &strIgnored;
    *pOut = SOracleRaw();
    const QString strScript = QStringLiteral(TARNWICK_ORACLE_SCRIPT);
    if (!QFileInfo::exists(strScript)) {
        *pWhy = QString("the oracle script %1 is missing").arg(strScript);
        return false;
    }
    const QString strNode = QStandardPaths::findExecutable("node");
    if (strNode.isEmpty()) {
        *pWhy = "node is not installed (scripts/install-deps.sh installs it)";
        return false;
    }
    if (!QFileInfo(strArwPath).isFile()) {
        *pWhy = QString("%1 is not a file").arg(strArwPath);
        return false;
    }
    // The answer file lives in a temporary folder that is removed when dir goes out of scope,
    // which happens only after the answer has been read below.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        *pWhy = "cannot make a temporary folder for the oracle's answer";
        return false;
    }
    const QString strAnswer = dir.filePath("raw-values.bin");

    QProcess p;
    p.start(strNode, {strScript, QFileInfo(strArwPath).absoluteFilePath(), strAnswer});
    if (!p.waitForStarted(10000)) {
        *pWhy = QString("could not start %1: %2").arg(strNode, p.errorString());
        return false;
    }
    // On timeout the process is killed and given up to five seconds to exit before the failure is
    // reported.
    if (!p.waitForFinished(i32TimeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        *pWhy = QString("the oracle did not finish %1 within %2 ms").arg(strArwPath).arg(i32TimeoutMs);
        return false;
    }
    // Standard error is read once and reused in the crash, failure and missing-answer messages.
    // The exit code is reported only for a normal exit.
    const QString strErr = oneLine(p.readAllStandardError());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *pWhy = p.exitStatus() != QProcess::NormalExit
                    ? QString("the oracle crashed on %1: %2").arg(strArwPath, strErr)
                    : QString("the oracle failed (exit %1): %2").arg(p.exitCode()).arg(strErr);
        return false;
    }
    QFile f(strAnswer);
    if (!f.open(QIODevice::ReadOnly)) {
        *pWhy = QString("the oracle exited 0 but left no answer in %1 (%2)").arg(strAnswer, strErr);
        return false;
    }
    return parseAnswer(f.readAll(), pOut, pWhy);
}

// pWhy may be null here; the path overload handles that itself. The file is flushed and closed
// before the script reads it, and dir keeps it in place until the call returns.
bool oracleRawValues(const QByteArray &baFile, SOracleRaw *pOut, QString *pWhy, int i32TimeoutMs)
{
    *pOut = SOracleRaw();
    QTemporaryDir dir;
    QFile f(dir.filePath("oracle-input.arw"));
    if (!dir.isValid() || !f.open(QIODevice::WriteOnly) || f.write(baFile) != baFile.size() || !f.flush()) {
        if (pWhy)
            *pWhy = "cannot write the file for the oracle to a temporary folder";
        return false;
    }
    f.close();
    return oracleRawValues(f.fileName(), pOut, pWhy, i32TimeoutMs);
}

// Sizes are compared first, so a wrong shape gives one clear message rather than a flood of
// differences. Then every sample is compared: all differences are counted, but only the first five
// are described, with row and column taken from the flat index. For example, width 6000 and index
// 12005 give row 2, column 5. An empty string means every sample agrees.
QString oracleMismatch(const SOracleRaw &sRaw, int i32Width, int i32Height, const std::vector<uint16_t> &vExpected)
{
    if (sRaw.i32Width != i32Width || sRaw.i32Height != i32Height)
        return QString("the oracle decoded %1 x %2 samples, expected %3 x %4")
            .arg(sRaw.i32Width)
            .arg(sRaw.i32Height)
            .arg(i32Width)
            .arg(i32Height);
    if (vExpected.size() != size_t(i32Width) * size_t(i32Height) || sRaw.vSamples.size() != vExpected.size())
        return QString("%1 expected samples and %2 decoded ones for %3 x %4")
            .arg(vExpected.size())
            .arg(sRaw.vSamples.size())
            .arg(i32Width)
            .arg(i32Height);
    size_t nDiffer = 0;
    QStringList qlFirst;
    for (size_t i = 0; i < vExpected.size(); ++i) {
        if (sRaw.vSamples[i] == vExpected[i])
            continue;
        if (++nDiffer <= 5)
            qlFirst << QString("row %1 column %2: oracle %3, expected %4")
                           .arg(i / size_t(i32Width))
                           .arg(i % size_t(i32Width))
                           .arg(sRaw.vSamples[i])
                           .arg(vExpected[i]);
    }
    if (nDiffer == 0)
        return QString();
    return QString("%1 of %2 samples differ; first %3").arg(nDiffer).arg(vExpected.size()).arg(qlFirst.join("; "));
}
