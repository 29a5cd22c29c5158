// A raw file the card no longer chains, in the desktop program: after a scan
// of a card whose split raw file was deleted, the results table marks the
// finds of that file as put back together, and exporting their raw files
// writes it once, byte for byte, under the rules for names already taken.

#include "scanpagefixture.h"

#include "fsfixture.h"

#include "Export/cexportfiles.h"
#include "ScanUi/scanui.h"
#include "TableView/ctablemodel.h"
#include "TableView/droptableview.h"
#include "main/mainwindow.h"

#include <QDir>
#include <QFileInfo>
#include <QSortFilterProxyModel>
#include <QTest>

using namespace FsFixture;

namespace
{
// Every file, unfinished ones included, in code-point order.
QStringList filesIn(const QString &qsDir)
{
    QStringList qsl = QDir(qsDir).entryList(QDir::Files | QDir::Hidden);
    qsl.sort();
    return qsl;
}
} // namespace

TEST_F(ScanPageTest, RawFilePutBackTogetherIsMarkedAndExportedOnce)
{
    const QString qsCard = m_pWork->file("card");
    ASSERT_TRUE(QDir().mkpath(qsCard));
    SSplitCard sCard;
    QString qsWhy;
    ASSERT_TRUE(splitRawCard(qsCard, ESplitAfter::Deleted, &sCard, &qsWhy)) << qsWhy.toStdString();
    const QByteArray &baSplit = sCard.mapOriginal.at("DSC00006.ARW");

    pickFiles({sCard.strImage});
    ASSERT_TRUE(waitScanOver());
    tickToBatch();
    // The search starts when the scan ends and reads the card on a thread
    // of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->mfFindingReassembled(); }, 120000));

    // What the user sees in the state column: the split file's preview and
    // thumbnail marked, with the tip that says what it means; nothing else.
    QSortFilterProxyModel *pSort = page()->mfSortModel();
    QList<int> qlMarkedRows;
    QList<long> qlMarkedIds;
    for (int i = 0; i < pSort->rowCount(); ++i) {
        const QString qsState = pSort->index(i, 3).data().toString();
        const SShowInfo sInfo = recordsOf({i}).first();
        SCOPED_TRACE(qsState.toStdString());
        if (qsState.contains(QString::fromUtf8("已拼合"))) {
            EXPECT_EQ(qsState, CTableModel::mfReassembledText(sInfo.i32Complete));
            EXPECT_EQ(pSort->index(i, 3).data(Qt::ToolTipRole).toString(), CTableModel::mfReassembledTip());
            EXPECT_FALSE(sInfo.bRawFile);
            qlMarkedRows << i;
            qlMarkedIds << sInfo.i32FileID;
        }
    }
    ASSERT_EQ(qlMarkedRows.size(), 2) << "its preview and its thumbnail";
    ASSERT_GE(pSort->rowCount(), 6) << "the whole raw files' finds are there too";

    // Both finds asked for: one file, under the first one's name.
    const QString qsOut = m_pWork->file("out");
    ASSERT_TRUE(QDir().mkpath(qsOut));
    m_qsFolderAnswer = qsOut;
    selectRows(qlMarkedRows);
    const QList<int> qlOrder = page()->mfTableView()->mfSelectedSourceRows();
    ASSERT_EQ(qlOrder.size(), 2);
    const QString qsName =
        QFileInfo(CExportFiles::mfSeparateFileName(qsOut, page()->mfTableModel()->mfShowInfo(qlOrder[0]).i32FileID,
                                                   EExportAs::Raw))
            .fileName();
    {
        MessageBoxAnswerer answerer;
        page()->mfExportSelection(EExportAs::Raw);
        ASSERT_TRUE(waitExportsGone());
        ASSERT_EQ(answerer.qslTexts.size(), 1);
        EXPECT_TRUE(answerer.qslTexts[0].startsWith(QString::fromUtf8("已导出 1 个文件到 ")))
            << answerer.qslTexts[0].toStdString();
        EXPECT_TRUE(answerer.qslTexts[0].contains(QString::fromUtf8("其中 1 个原始文件由存储卡上断开的几段拼合而成")))
            << answerer.qslTexts[0].toStdString();
        EXPECT_FALSE(answerer.qslTexts[0].contains(QString::fromUtf8("没有完整的原始文件")))
            << answerer.qslTexts[0].toStdString();
    }
    EXPECT_TRUE(m_qslChoices.isEmpty());
    ASSERT_EQ(filesIn(qsOut), QStringList{qsName});
    EXPECT_EQ(readFile(qsOut + "/" + qsName), baSplit);

    // The same bytes already there: counted as exported, nothing asked.
    {
        MessageBoxAnswerer answerer;
        page()->mfExportSelection(EExportAs::Raw);
        ASSERT_TRUE(waitExportsGone());
        ASSERT_EQ(answerer.qslTexts.size(), 1);
        EXPECT_TRUE(answerer.qslTexts[0].startsWith(QString::fromUtf8("已导出 1 个文件到 ")));
    }
    EXPECT_TRUE(m_qslChoices.isEmpty());
    EXPECT_EQ(filesIn(qsOut), QStringList{qsName});

    // Other bytes under its name: the user is asked, and keeping both puts
    // the file beside the other one, which stays as it was.
    ASSERT_TRUE(writeFile(qsOut + "/" + qsName, "not the raw file"));
    m_i32ChoiceAnswer = 2;
    {
        MessageBoxAnswerer answerer;
        page()->mfExportSelection(EExportAs::Raw);
        ASSERT_TRUE(waitExportsGone());
    }
    ASSERT_EQ(m_qslChoices.size(), 1);
    EXPECT_TRUE(m_qslChoices[0].contains(qsName)) << m_qslChoices[0].toStdString();
    EXPECT_EQ(readFile(qsOut + "/" + qsName), QByteArray("not the raw file"));
    const QString qsBeside = QString(qsName).replace(".ARW", "-1.ARW");
    EXPECT_EQ(filesIn(qsOut), (QStringList{qsBeside, qsName}));
    EXPECT_EQ(readFile(qsOut + "/" + qsBeside), baSplit);

    // Skipped: the other file stays, and nothing is written beside it.
    m_i32ChoiceAnswer = 1; // skip
    ASSERT_TRUE(QFile::remove(qsOut + "/" + qsBeside));
    {
        MessageBoxAnswerer answerer;
        page()->mfExportSelection(EExportAs::Raw);
        ASSERT_TRUE(waitExportsGone());
    }
    EXPECT_EQ(m_qslChoices.size(), 2);
    EXPECT_EQ(filesIn(qsOut), QStringList{qsName});
    EXPECT_EQ(readFile(qsOut + "/" + qsName), QByteArray("not the raw file"));
}

// The rest of the split file written over by another picture's raw data:
// nothing can be proved, so no find is marked and a raw export of them
// writes nothing.
TEST_F(ScanPageTest, RawFileWhoseRestIsGoneIsNeitherMarkedNorWritten)
{
    const QString qsCard = m_pWork->file("card");
    ASSERT_TRUE(QDir().mkpath(qsCard));
    SSplitCard sCard;
    QString qsWhy;
    ASSERT_TRUE(splitRawCard(qsCard, ESplitAfter::RestOverwritten, &sCard, &qsWhy)) << qsWhy.toStdString();
    pickFiles({sCard.strImage});
    ASSERT_TRUE(waitScanOver());
    tickToBatch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->mfFindingReassembled(); }, 120000));

    QSortFilterProxyModel *pSort = page()->mfSortModel();
    ASSERT_GE(pSort->rowCount(), 6);
    QList<int> qlWithoutRaw;
    for (int i = 0; i < pSort->rowCount(); ++i) {
        EXPECT_FALSE(pSort->index(i, 3).data().toString().contains(QString::fromUtf8("已拼合")));
        if (!recordsOf({i}).first().bRawFile)
            qlWithoutRaw << i;
    }
    // The split file's preview and thumbnail are found, without a raw file.
    ASSERT_EQ(qlWithoutRaw.size(), 2);

    const QString qsOut = m_pWork->file("out");
    ASSERT_TRUE(QDir().mkpath(qsOut));
    m_qsFolderAnswer = qsOut;
    selectRows(qlWithoutRaw);
    MessageBoxAnswerer answerer;
    page()->mfExportSelection(EExportAs::Raw);
    ASSERT_TRUE(waitExportsGone());
    EXPECT_TRUE(filesIn(qsOut).isEmpty());
    ASSERT_EQ(answerer.qslTexts.size(), 1);
    EXPECT_TRUE(answerer.qslTexts[0].contains(QString::fromUtf8("2 个片段没有完整的原始文件")))
        << answerer.qslTexts[0].toStdString();
}
