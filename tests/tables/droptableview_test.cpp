// The fragment table view: its two set-ups, thumbnails in a real view, and
// collecting the selected rows.
#include "TableView/picdelegate.h"
#include "tablestestsupport.h"
#include "testsupport.h"

#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QSortFilterProxyModel>
#include <QTest>
#include <gtest/gtest.h>

TEST(DropTableView, SetUpGivesEachTableItsLook)
{
    struct SCase
    {
        DropTableView::ETableVariant eVariant;
        int i32Column0, i32RowHeight;
        bool bAcceptsDrops;
        const char *pHeaderImage;
    };
    // The height is read from an untouched view, so the merge list is expected to keep the default
    // row height.
    const int i32DefaultRowHeight = DropTableView().verticalHeader()->defaultSectionSize();
    const SCase cases[] = {
        {DropTableView::ResultsTable, 80, 50, false, "TableHeaderBg.png"},
        {DropTableView::MergeList, 75, i32DefaultRowHeight, true, nullptr},
    };
    // Each variant is built with one row, id 1, and checked against its own column 0 width, row
    // height, drop acceptance and header image.
    for (const SCase &c : cases) {
        STable table(c.eVariant, {1});
        DropTableView &view = table.view;
        ASSERT_NE(view.m_pTableModel, nullptr);
        EXPECT_EQ(view.model(), view.m_pSortModel);
        EXPECT_EQ(view.m_pSortModel->sourceModel(), view.m_pTableModel);
        EXPECT_EQ(view.m_pTableModel->parent(), &table.owner);
        EXPECT_NE(qobject_cast<PicDelegate *>(view.itemDelegateForColumn(0)), nullptr);
        EXPECT_EQ(view.itemDelegateForColumn(0)->parent(), &table.owner);
        EXPECT_EQ(view.itemDelegateForColumn(1), nullptr);
        EXPECT_EQ(view.columnWidth(0), c.i32Column0);
        EXPECT_EQ(view.columnWidth(1), 75);
        EXPECT_EQ(view.rowHeight(0), c.i32RowHeight);
        EXPECT_EQ(view.horizontalHeader()->height(), 35);
        EXPECT_TRUE(view.verticalHeader()->isHidden());
        EXPECT_FALSE(view.showGrid());
        EXPECT_EQ(view.editTriggers(), QAbstractItemView::NoEditTriggers);
        // The results table scrolls sideways to the card's name and time.
        EXPECT_EQ(view.horizontalScrollBarPolicy(),
                  c.eVariant == DropTableView::ResultsTable ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        // The card's columns wait for the card's files; the merge list never has them.
        EXPECT_TRUE(view.isColumnHidden(CTableModel::CardNameColumn));
        // Once mfShowCardColumns(true) is called, only the results table shows the card time
        // column.
        view.mfShowCardColumns(true);
        EXPECT_EQ(view.isColumnHidden(CTableModel::CardTimeColumn), c.eVariant != DropTableView::ResultsTable);
        EXPECT_EQ(view.selectionMode(), QAbstractItemView::ExtendedSelection);
        EXPECT_EQ(view.selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_EQ(view.horizontalHeader()->defaultAlignment(), Qt::AlignCenter);
        EXPECT_EQ(view.acceptDrops(), c.bAcceptsDrops);
        EXPECT_EQ(view.horizontalHeader()->styleSheet().contains("TableHeaderBg.png"), c.pHeaderImage != nullptr);

        // A click on a header section reaches the owner.
        view.show();
        QHeaderView *pHeader = view.horizontalHeader();
        // The click lands five pixels into section 1 at mid-height, so it hits that section
        // whatever its width.
        QTest::mouseClick(pHeader->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(pHeader->sectionViewportPosition(1) + 5, pHeader->height() / 2));
        EXPECT_EQ(table.owner.qlClicked, QList<int>{1});
    }
}

TEST(DropTableView, ResultsTableShowsThumbnailsFromTheThumbFolder)
{
    ScopedWorkDir workDir;
    QImage thumb(80, 60, QImage::Format_RGB32);
    thumb.fill(qRgb(0, 160, 60));
    // The file name carries id 2, so row 0 (id 2) draws this image, and row 1 (id 3), which has no
    // file, does not.
    ASSERT_TRUE(thumb.save(workDir.file("thumb/Tarnwick2.png")));
    STable table(DropTableView::ResultsTable, {2, 3});
    table.view.show();
    // Grabbing the viewport paints the delegate, and each cell's centre is then compared with the
    // fill colour.
    const QImage shot = table.view.viewport()->grab().toImage();
    const QPoint qpWith = table.view.visualRect(table.view.model()->index(0, 0)).center();
    const QPoint qpWithout = table.view.visualRect(table.view.model()->index(1, 0)).center();
    EXPECT_EQ(shot.pixel(qpWith), qRgb(0, 160, 60));
    EXPECT_NE(shot.pixel(qpWithout), qRgb(0, 160, 60));
}

TEST(DropTableView, SelectedRowsAreSourceRowsInSelectionOrder)
{
    STable table(DropTableView::ResultsTable, {4, 9, 1, 7});
    // With nothing selected, the list is empty.
    EXPECT_TRUE(table.view.mfSelectedSourceRows().isEmpty());
    // Sorted by name descending, display rows are ids 9, 7, 4, 1.
    table.view.sortByColumn(1, Qt::DescendingOrder);
    // Display rows 3, 0 and 2 hold ids 1, 9 and 4; the result is mapped back through the sort
    // model and keeps the order of selection.
    table.select({3, 0, 2});
    QList<int32_t> qlIds;
    for (int i32Row : table.view.mfSelectedSourceRows())
        qlIds.append(table.view.m_pTableModel->mfShowInfo(i32Row).i32FileID);
    EXPECT_EQ(qlIds, (QList<int32_t>{1, 9, 4}));
}
