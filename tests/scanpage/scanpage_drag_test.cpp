// A real drag out of the results table of the running program: the merge
// panel comes up for it, keeps its place when it comes up again, and merges the dropped fragments in the order it lists them.

#include "scanpagefixture.h"
#include "tablestestsupport.h"

#include "Export/cexportfiles.h"
#include "ScanUi/mergewidegt.h"
#include "ScanUi/scanui.h"
#include "TableView/ctablemodel.h"
#include "TableView/droptableview.h"
#include "main/mainwindow.h"

#include <QPushButton>

using namespace ArwFixture;

TEST_F(ScanPageTest, RowsDraggedOutOfTheResultsAreMergedInListOrder)
{
    const SImageFile a = makeImage("card.img", {1000, 2 * kMiB + 333}, 5, 5 * kMiB);
    pickFiles({a.qsPath});
    ASSERT_TRUE(waitScanOver());
    tickToBatch();
    ASSERT_EQ(page()->mfTableModel()->rowCount(), 4);
    const QList<long> qlIds = displayedIds();

    MergeWidegt *pMerge = page()->mfMergeWidegt();
    DropTableView *pResults = page()->mfTableView();
    ASSERT_FALSE(pMerge->isVisible());
    selectRows({3, 0, 2});
    const bool bRan = runDuringDrag(
        pResults, [&] { pResults->mfStartDrag(); },
        [&](const QMimeData *pMime) {
            // The panel is up before the pointer can reach it.
            EXPECT_TRUE(pMerge->isVisible());
            EXPECT_TRUE(deliverDrop(pMerge->m_pTableView, pMime));
        });
    ASSERT_TRUE(bRan);
    ASSERT_EQ(::displayedIds(*pMerge->m_pTableView),
              (QList<int32_t>{int32_t(qlIds[3]), int32_t(qlIds[0]), int32_t(qlIds[2])}));

    // Closed and brought back by its control, it stays where it was.
    const QPoint where = pMerge->pos();
    pMerge->findChild<QPushButton *>("Close")->click();
    ASSERT_FALSE(pMerge->isVisible());
    selectRows({1});
    ASSERT_TRUE(runDuringDrag(
        pResults, [&] { pResults->mfStartDrag(); },
        [&](const QMimeData *pMime) { EXPECT_TRUE(deliverDrop(pMerge->m_pTableView, pMime)); }));
    selectRows({3, 0});
    ASSERT_TRUE(runDuringDrag(
        pResults, [&] { pResults->mfStartDrag(); },
        [&](const QMimeData *pMime) { EXPECT_TRUE(deliverDrop(pMerge->m_pTableView, pMime)); }));
    EXPECT_TRUE(pMerge->isVisible());
    EXPECT_EQ(pMerge->pos(), where);

    m_qsSaveAnswer = m_pWork->file("merged.ARW");
    MessageBoxAnswerer answerer;
    pMerge->findChild<QPushButton *>("Merge")->click();
    ASSERT_TRUE(waitExportsGone());
    EXPECT_EQ(answerer.qslTexts,
              QStringList{QString::fromUtf8("已把 3 个片段合并成 %1。\n合并列表已清空。").arg(m_qsSaveAnswer)});
    EXPECT_EQ(readFile(m_qsSaveAnswer), stored(qlIds[1]).baBytes + stored(qlIds[3]).baBytes + stored(qlIds[0]).baBytes);
    EXPECT_FALSE(pMerge->isVisible());
}
