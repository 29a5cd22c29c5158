/*
 * Builds and inspects small FAT and exFAT card images for tests by driving outside tools through
 * bash. sh runs each script with the tool paths exported, and payloads writes the sample files
 * that fillFat and fillExfat lay out as a fixed tree of live files, deleted files and a removed
 * folder. oracle reads a volume back through fls and istat into the same path-keyed map that
 * listed builds from the reader's own listing, so the two can be compared. splitRawCard and
 * splitPictureCard write the originals and make a card on which one file lies in two pieces.
 * secondPiece then finds that piece, and loseChain deletes the file or reformats the card,
 * optionally overwriting the piece.
 */
#include "fsfixture.h"

#include "arwfixture.h"
#include "FileSystem/cfsreader.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <sstream>

namespace FsFixture
{
SRun run(const QString &strProgram, const QStringList &qlArgs)
{
    QProcess p;
    p.start(strProgram, qlArgs);
    // Waits up to five minutes; a crashed program reports exit code -1, and its standard output
    // and error come back separately.
    p.waitForFinished(300000);
    return SRun{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
}

QByteArray fileBytes(const QString &strPath)
{
    QFile f(strPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool sh(const QString &strScript, QString *pOut)
{
    QProcess p;
    // The tool paths come from build-time macros and reach scripts as variables such as $MCOPY,
    // which is how every script here calls them.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MTOOLS_SKIP_CHECK", "1");
    env.insert("MKFS_FAT", TOOL_MKFS_FAT);
    env.insert("MMD", TOOL_MMD);
    env.insert("MCOPY", TOOL_MCOPY);
    env.insert("MDEL", TOOL_MDEL);
    env.insert("MDELTREE", TOOL_MDELTREE);
    env.insert("MKFS_EXFAT", TOOL_MKFS_EXFAT);
    env.insert("MOUNT_EXFAT", TOOL_MOUNT_EXFAT_FUSE);
    env.insert("FUSERMOUNT", TOOL_FUSERMOUNT);
    env.insert("LOSETUP", TOOL_LOSETUP);
    env.insert("SFDISK", TOOL_SFDISK);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    // With -e, -u and -o pipefail, any failing command, unset variable or failing pipe stage fails
    // the whole script; channels are merged, so pOut gets both streams.
    p.start("bash", {"-euo", "pipefail", "-c", strScript});
    p.waitForFinished(120000);
    if (pOut)
        *pOut = QString::fromUtf8(p.readAll());
    // Success needs a normal exit with code 0 within two minutes; pOut, when given, gets the
    // output either way.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

namespace
{
// Three payloads: one of several clusters, one small, one empty. Every
// 16 bytes differ (a counter in letters), so that a wrong cluster shows;
// and lower-case letters start no directory entry of either kind, so that
// fls finds none in a reused folder cluster either.
QString payloads(const QString &strDir)
{
    // a.bin holds records 0 to 4374 exactly (70000 / 16), and b.bin starts at record 100000 and
    // stops mid-record at 3000 bytes, so neither shares a record with the other. Record 1, for
    // instance, is fourteen a letters, then b and a dot.
    return QString("cd '%1'\n"
                   "python3 - <<'EOF'\n"
                   "def text(first, length):\n"
                   "    out = bytearray()\n"
                   "    i = first\n"
                   "    while len(out) < length:\n"
                   "        n, word = i, ''\n"
                   "        for _ in range(15):\n"
                   "            word = chr(97 + n % 26) + word\n"
                   "            n //= 26\n"
                   "        out += (word + '.').encode()\n"
                   "        i += 1\n"
                   "    return bytes(out[:length])\n"
                   "open('a.bin', 'wb').write(text(0, 70000))\n"
                   "open('b.bin', 'wb').write(text(100000, 3000))\n"
                   "open('c.bin', 'wb').close()\n"
                   "EOF\n")
        .arg(strDir);
}
} // namespace

bool fillFat(const QString &strDir, const QString &strImage, int64_t i64Offset, QString *pOut)
{
    // mtools' image@@offset form addresses a volume that starts i64Offset bytes into the image.
    const QString i = QString("'%1@@%2'").arg(strImage).arg(i64Offset);
    // The order matters: two files are copied and then deleted, and MISC/OLD goes with its
    // KEEP.JPG before DSC00003.ARW is copied, so live files end up beside deleted entries and a
    // deleted folder.
    return sh(payloads(strDir)
                  + QString("\"$MMD\" -i %1 ::DCIM ::DCIM/100MSDCF ::MISC ::MISC/OLD\n"
                            "\"$MCOPY\" -i %1 a.bin ::DCIM/100MSDCF/DSC00001.ARW\n"
                            "\"$MCOPY\" -i %1 b.bin '::DCIM/100MSDCF/Long name photo.jpg'\n"
                            "\"$MCOPY\" -i %1 b.bin ::DCIM/100MSDCF/DSC00002.JPG\n"
                            "\"$MCOPY\" -i %1 c.bin ::DCIM/100MSDCF/EMPTY.TXT\n"
                            "\"$MCOPY\" -i %1 b.bin ::MISC/OLD/KEEP.JPG\n"
                            "\"$MDEL\" -i %1 '::DCIM/100MSDCF/Long name photo.jpg' ::DCIM/100MSDCF/DSC00002.JPG\n"
                            "\"$MDELTREE\" -i %1 ::MISC/OLD\n"
                            "\"$MCOPY\" -i %1 a.bin ::DCIM/DSC00003.ARW\n")
                        .arg(i),
              pOut);
}

EMount withExfatMounted(const QString &strImage, const QString &strMount, const QString &strScript, QString *pOut)
{
    QString strLoop;
    // losetup -f --show attaches the image to a free loop device and prints its name, which is
    // then used as the mount source.
    if (!sh(QString("\"$LOSETUP\" -f --show '%1'").arg(strImage), &strLoop))
        return EMount::Refused;
    strLoop = strLoop.trimmed();
    // On a failed mount the loop device is detached again; Refused means nothing was mounted.
    if (!sh(QString("mkdir -p '%1' && \"$MOUNT_EXFAT\" '%2' '%1'").arg(strMount, strLoop), pOut)) {
        sh(QString("\"$LOSETUP\" -d '%1'").arg(strLoop));
        return EMount::Refused;
    }
    // The script sees the mount point as $m; the teardown below runs whether or not the script
    // succeeded.
    const bool bOk = sh(QString("m='%1'\n").arg(strMount) + strScript, pOut);
    // The FUSE daemon writes its last changes when unmounted.
    const bool bDown = sh(QString("\"$FUSERMOUNT\" -u '%1' && for n in $(seq 50); do "
                                  "grep -q ' %1 ' /proc/mounts || break; sleep 0.1; done; sync; \"$LOSETUP\" -d '%2'")
                              .arg(strMount, strLoop));
    // The teardown waits up to 50 tenths of a second for the mount to leave /proc/mounts, then
    // syncs and detaches. Done needs both the script and the teardown to succeed.
    return bOk && bDown ? EMount::Done : EMount::Failed;
}

EMount fillExfat(const QString &strDir, const QString &strImage, QString *pOut)
{
    return withExfatMounted(
        strImage, strDir + "/mnt",
        payloads(strDir)
            + QString("mkdir -p \"$m/DCIM/100MSDCF\" \"$m/MISC/OLD\"\n"
                      "cp a.bin \"$m/DCIM/100MSDCF/DSC00001.ARW\"\n"
                      "cp b.bin \"$m/DCIM/100MSDCF/Long name 照片.jpg\"\n"
                      "cp b.bin \"$m/DCIM/100MSDCF/DSC00002.JPG\"\n"
                      "cp c.bin \"$m/DCIM/100MSDCF/EMPTY.TXT\"\n"
                      "cp b.bin \"$m/MISC/OLD/KEEP.JPG\"\n"
                      "rm \"$m/DCIM/100MSDCF/Long name 照片.jpg\" \"$m/DCIM/100MSDCF/DSC00002.JPG\"\n"
                      "rm -r \"$m/MISC/OLD\"\n"
                      "cp a.bin \"$m/DCIM/DSC00003.ARW\"\n"),
        pOut);
}

bool oracle(const QString &strImage, int64_t i64SectorOffset, std::map<std::string, SEntry> *pEntries, QString *pOut)
{
    pEntries->clear();
    QString strList;
    // fls lists recursively with full paths, for the volume i64SectorOffset sectors into the
    // image. On failure its output goes to pOut, which, unlike in sh, must be given.
    if (!sh(QString("'%1' -r -p -o %2 '%3'").arg(TOOL_FLS).arg(i64SectorOffset).arg(strImage), &strList)) {
        *pOut = strList;
        return false;
    }
    // For a line such as "r/r * 12(realloc):\tDCIM/A.JPG", group 2 is the metadata type (d for a
    // directory), group 3 the deleted mark, group 4 the entry number passed to istat and group 6
    // the path.
    static const QRegularExpression s_re("^(.)/(.) (\\* )?(\\d+)(\\(realloc\\))?:\\t(.*)$");
    for (const QString &strLine : strList.split('\n', Qt::SkipEmptyParts)) {
        const auto m = s_re.match(strLine);
        if (!m.hasMatch()) {
            *pOut = "unexpected fls line: " + strLine;
            return false;
        }
        const QString strPath = m.captured(6);
        // The tool's own entries ($MBR, $FAT1, $OrphanFiles, and names it
        // gives to non-file entries it finds in reused directory clusters).
        // Entries in directories no live one leads to are kept under
        // $OrphanFiles/, as the reader's orphans are compared.
        const QString strRest = strPath.startsWith("$OrphanFiles/") ? strPath.mid(13) : strPath;
        // The test looks past a $OrphanFiles/ prefix, so orphans are kept while names starting
        // with $ at any level are dropped; the map key keeps the prefix.
        if (strRest.startsWith('$') || strRest.contains("/$"))
            continue;
        // If fls lists a path twice, the later entry replaces the earlier one.
        SEntry e;
        e.bDeleted = !m.captured(3).isEmpty();
        e.bDirectory = m.captured(2) == "d";
        if (!e.bDirectory) {
            QString strStat;
            if (!sh(QString("'%1' -o %2 '%3' %4").arg(TOOL_ISTAT).arg(i64SectorOffset).arg(strImage, m.captured(4)),
                    &strStat)) {
                *pOut = strStat;
                return false;
            }
            static const QRegularExpression s_reSize("^Size: (\\d+)$", QRegularExpression::MultilineOption);
            static const QRegularExpression s_reFirst("^Sectors:\\n(\\d+)", QRegularExpression::MultilineOption);
            // The first sector is the first number under istat's Sectors: line. A file of size 0
            // keeps the default even when sectors are listed.
            e.i64Size = s_reSize.match(strStat).captured(1).toLongLong();
            const auto mFirst = s_reFirst.match(strStat);
            if (mFirst.hasMatch() && e.i64Size > 0)
                e.i64FirstSector = mFirst.captured(1).toLongLong();
        }
        (*pEntries)[strPath.toStdString()] = e;
    }
    return true;
}

std::map<std::string, SEntry> listed(const SFsVolume &sVolume)
{
    std::map<std::string, SEntry> m;
    for (const SFsFile &f : sVolume.vFiles) {
        SEntry e;
        e.bDeleted = f.bDeleted;
        e.bDirectory = f.bDirectory;
        e.i64Size = f.i64Size;
        if (!f.bDirectory && !f.vExtents.empty())
            e.i64FirstSector = (f.vExtents[0].i64Offset - sVolume.i64Offset) / 512;
        // Keys match oracle's: $OrphanFiles/ before orphans, then folder and name. Files without
        // extents keep the default first sector.
        m[(f.bOrphan ? "$OrphanFiles/" : "") + (f.strFolder.empty() ? "" : f.strFolder + "/") + f.strName] = e;
    }
    return m;
}

std::string dump(const SFsListing &sListing)
{
    // Writes the listing as text for failure messages: deleted files are marked with *, orphans
    // with their offset, and extents as [offset+length].
    std::ostringstream o;
    for (const SFsPartition &p : sListing.vPartitions)
        o << "partition at " << p.i64Offset << " length " << p.i64Length << (p.bGpt ? " GPT" : " MBR") << "\n";
    for (const SFsNote &n : sListing.vNotes)
        o << "note @" << n.i64Offset << ": " << n.strText << "\n";
    for (const SFsVolume &v : sListing.vVolumes) {
        o << fsKindName(v.eKind) << " at " << v.i64Offset << " cluster " << v.i64ClusterSize
          << (v.bBackupBoot ? " (backup boot)" : "") << "\n";
        for (const SFsNote &n : v.vNotes)
            o << "  note @" << n.i64Offset << ": " << n.strText << "\n";
        for (const SFsFile &f : v.vFiles) {
            o << "  " << (f.bDeleted ? "* " : "  ")
              << (f.bOrphan ? "[orphan " + std::to_string(f.i64OrphanAt) + "] " : "") << f.strFolder << "/" << f.strName
              << (f.bDirectory ? "/" : "") << " size " << f.i64Size << " first " << f.u32FirstCluster << " flags "
              << f.u32NameFlags << (f.bExtentsWhole ? "" : " (extents not whole)");
            for (const SFsExtent &x : f.vExtents)
                o << " [" << x.i64Offset << "+" << x.i64Length << "]";
            o << "\n";
        }
    }
    return o.str();
}
// The originals as files in strDir, beside the card they go onto.
bool writeOriginals(const QString &strDir, SSplitCard *pCard, QString *pWhy)
{
    // Stops at the first file that cannot be written in full, leaving those already written.
    // strImage is only named here; the caller's script creates the card.
    for (const auto &kv : pCard->mapOriginal) {
        QFile f(strDir + "/" + kv.first);
        if (!f.open(QIODevice::WriteOnly) || f.write(kv.second) != kv.second.size()) {
            *pWhy = "cannot write " + f.fileName();
            return false;
        }
    }
    pCard->strImage = strDir + "/card.img";
    return true;
}

bool splitRawCard(const QString &strDir, ESplitAfter eAfter, SSplitCard *pCard, QString *pWhy)
{
    pCard->mapOriginal.clear();
    for (int i = 1; i <= 6; ++i) {
        ArwFixture::SCodedArwOptions sOptions;
        sOptions.bPicture = true;
        // The seeds run from 901 to 906. DSC00006.ARW has twice as many rows as the others, so its
        // raw data holds twice the samples.
        sOptions.i32Height = i == 6 ? 2048 : 1024;
        pCard->mapOriginal[QString("DSC0000%1.ARW").arg(i)] = ArwFixture::codedArw(900 + uint32_t(i), sOptions).baData;
    }
    if (!writeOriginals(strDir, pCard, pWhy))
        return false;
    // A filler leaves less free room than DSC00006.ARW needs, so that it
    // takes the gap of DSC00002.ARW and the rest after the filler.
    if (!sh(QString("cd '%1' && \"$MKFS_FAT\" -C -F 16 -s 8 card.img 40000 >/dev/null\n"
                    "\"$MMD\" -i card.img ::DCIM ::DCIM/100MSDCF\n"
                    "for f in DSC00001.ARW DSC00002.ARW DSC00003.ARW DSC00004.ARW DSC00005.ARW; do\n"
                    "  \"$MCOPY\" -m -i card.img \"$f\" ::DCIM/100MSDCF/; done\n"
                    "free=$(\"$(dirname \"$MCOPY\")/mdir\" -i card.img :: | sed -n 's/ *\\([0-9 ]*\\) bytes "
                    "free/\\1/p' | tr -d ' ')\n"
                    "two=$(stat -c %s DSC00002.ARW); six=$(stat -c %s DSC00006.ARW)\n"
                    "head -c $(( free - (six - two / 2 + 8192) )) /dev/zero > FILL.BIN\n"
                    "\"$MCOPY\" -i card.img FILL.BIN ::\n"
                    "\"$MDEL\" -i card.img ::DCIM/100MSDCF/DSC00002.ARW\n"
                    "\"$MCOPY\" -m -i card.img DSC00006.ARW ::DCIM/100MSDCF/\n")
                .arg(strDir),
            pWhy))
        return false;
    SFsExtent sRest;
    // Fails with a dump of the listing when the copy did not end up in exactly two extents.
    if (!secondPiece(pCard->strImage, "DSC00006.ARW", &sRest, pWhy))
        return false;
    // Another picture's raw data of the same coding, where the rest was.
    const QByteArray &baOther = pCard->mapOriginal.at("DSC00005.ARW");
    // right() takes as many of DSC00005.ARW's last bytes as the piece holds; loseChain refuses
    // when that file is shorter than the piece.
    return loseChain(strDir, "DSC00006.ARW", eAfter, sRest, baOther.right(int(sRest.i64Length)), pWhy);
}

bool splitPictureCard(const QString &strDir, ESplitAfter eAfter, SSplitCard *pCard, QString *pWhy)
{
    using ArwFixture::JpegKind;
    pCard->mapOriginal = {
        {"DSC00011.JPG", ArwFixture::jpeg(JpegKind::Exif, 1600, 1072, 11)},
        {"DSC00012.JPG", ArwFixture::jpeg(JpegKind::Exif, 1600, 1072, 12)},
        {"DSC00013.JPG", ArwFixture::jpeg(JpegKind::Exif, 1600, 1072, 13)},
        {"DSC00014.JPG", ArwFixture::jpeg(JpegKind::Exif, 2400, 1600, 14)},
    };
    if (!writeOriginals(strDir, pCard, pWhy))
        return false;
    // After DSC00012.JPG is deleted, DSC00014.JPG is copied. secondPiece then requires the copy to
    // lie in exactly two extents, and fails otherwise.
    if (!sh(QString("cd '%1' && \"$MKFS_FAT\" -C -F 16 -s 8 card.img 40000 >/dev/null\n"
                    "\"$MMD\" -i card.img ::DCIM ::DCIM/100MSDCF\n"
                    "for f in DSC00011.JPG DSC00012.JPG DSC00013.JPG; do\n"
                    "  \"$MCOPY\" -m -i card.img \"$f\" ::DCIM/100MSDCF/; done\n"
                    "\"$MDEL\" -i card.img ::DCIM/100MSDCF/DSC00012.JPG\n"
                    "\"$MCOPY\" -m -i card.img DSC00014.JPG ::DCIM/100MSDCF/\n")
                .arg(strDir),
            pWhy))
        return false;
    SFsExtent sRest;
    if (!secondPiece(pCard->strImage, "DSC00014.JPG", &sRest, pWhy))
        return false;
    // Another picture's coded data where the rest was.
    return loseChain(strDir, "DSC00014.JPG", eAfter, sRest, pCard->mapOriginal.at("DSC00013.JPG").repeated(2).mid(4096),
                     pWhy);
}

bool secondPiece(const QString &strImage, const std::string &strName, SFsExtent *pRest, QString *pWhy)
{
    SFsListing sListing;
    if (!CFsReader::mfRead(strImage.toStdString(), &sListing) || sListing.vVolumes.empty()) {
        *pWhy = "the card cannot be read back";
        return false;
    }
    // Takes the first file of the first volume with that name, in any folder and live or deleted,
    // that has exactly two extents. The second extent's offset counts bytes from the image's
    // start, which is where loseChain seeks.
    for (const SFsFile &f : sListing.vVolumes.at(0).vFiles)
        if (f.strName == strName && f.vExtents.size() == 2u) {
            *pRest = f.vExtents[1];
            return true;
        }
    *pWhy = QString::fromStdString(strName + " is not in two pieces:\n" + dump(sListing));
    return false;
}

bool loseChain(const QString &strDir, const QString &strName, ESplitAfter eAfter, const SFsExtent &sRest,
               const QByteArray &baOver, QString *pWhy)
{
    // Every mode but QuickFormat deletes the entry, RestOverwritten included. QuickFormat instead
    // reformats the existing image as FAT16, this time without -C.
    QString strAfter = QString("cd '%1' && \"$MDEL\" -i card.img ::DCIM/100MSDCF/%2\n").arg(strDir, strName);
    if (eAfter == ESplitAfter::QuickFormat)
        strAfter = QString("cd '%1' && \"$MKFS_FAT\" -F 16 -s 8 card.img >/dev/null\n").arg(strDir);
    if (!sh(strAfter, pWhy))
        return false;
    if (eAfter == ESplitAfter::RestOverwritten) {
        QFile image(strDir + "/card.img");
        // Writes baOver's first bytes, exactly as many as the piece's length, over the piece. A
        // baOver shorter than the piece is refused before the image is opened.
        if (baOver.size() < sRest.i64Length || !image.open(QIODevice::ReadWrite) || !image.seek(sRest.i64Offset)
            || image.write(baOver.left(int(sRest.i64Length))) != sRest.i64Length) {
            *pWhy = "cannot write over the second piece";
            return false;
        }
    }
    return true;
}
} // namespace FsFixture
