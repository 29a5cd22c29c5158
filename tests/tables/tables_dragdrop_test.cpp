// Dragging fragments from one table into another. Each drag is a real drag
// run by the platform from the source view; while it runs, the target gets
// the enter, move and drop events a window system would send it, carrying the
// drag's own mime data. The offscreen platform ends every drag at once, so
// these tests run on the minimal platform, whose drags run until cancelled.
#include "ScanUi/mergewidegt.h"
#include "tablestestsupport.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace
{
// Drags from source into target: the source's selection travels, the events
// reach target, and the result says whether target took the drop.
struct SDragResult
{
    bool bRan = false;
    bool bEnterAccepted = false;
    bool bDropAccepted = false;
};

SDragResult dragInto(DropTableView &source, DropTableView &target)
{
    SDragResult r;
    r.bRan = runDuringDrag(
        &source, [&] { source.mfStartDrag(); },
        [&](const QMimeData *pMime) { r.bDropAccepted = deliverDrop(&target, pMime, &r.bEnterAccepted); });
    return r;
}
} // namespace

TEST(DropTableView, DraggedRowsAreAppendedToAnotherTableInSelectionOrder)
{
    STable results(DropTableView::ResultsTable, {11, 12, 13});
    STable merge(DropTableView::MergeList, {20});
    QSignalSpy started(&results.view, &DropTableView::signalDragStarted);
    results.select({2, 0});

    const SDragResult r = dragInto(results.view, merge.view);
    EXPECT_TRUE(r.bRan);
    EXPECT_TRUE(r.bEnterAccepted);
    EXPECT_TRUE(r.bDropAccepted);
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(displayedIds(merge.view), (QList<int32_t>{20, 13, 11}));
    EXPECT_EQ(merge.view.m_pTableModel->rowCount(), 3);
    EXPECT_TRUE(g_qlDragShowInfo.isEmpty());
    // The source keeps its rows: a drag copies.
    EXPECT_EQ(displayedIds(results.view), (QList<int32_t>{11, 12, 13}));

    // Rows already listed are listed again, as the user dropped them, and
    // each repeat is marked; the list says how many came again.
    QSignalSpy repeated(&merge.view, &DropTableView::signalRepeatsAdded);
    results.select({1});
    EXPECT_TRUE(dragInto(results.view, merge.view).bDropAccepted);
    EXPECT_EQ(displayedIds(merge.view), (QList<int32_t>{20, 13, 11, 13, 11, 12}));
    ASSERT_EQ(repeated.count(), 1);
    EXPECT_EQ(repeated.first().at(0).toInt(), 2);
    QStringList qslSizes;
    for (int i = 0; i < merge.view.model()->rowCount(); ++i)
        qslSizes.append(merge.view.model()->index(i, 2).data().toString());
    const QString qsSecond = QString::fromUtf8("640*480（第 2 次）");
    EXPECT_EQ(qslSizes, (QStringList{"640*480", "640*480", "640*480", qsSecond, qsSecond, "640*480"}));
    EXPECT_TRUE(merge.view.model()->index(3, 1).data(Qt::ForegroundRole).isValid());
    EXPECT_FALSE(merge.view.model()->index(1, 1).data(Qt::ForegroundRole).isValid());
    // Removing the first listing makes the repeat the first again.
    merge.view.selectionModel()->select(merge.view.model()->index(1, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    merge.view.mfRemoveSelected();
    EXPECT_EQ(merge.view.model()->index(2, 2).data().toString(), QString("640*480"));
}

// Pressing on one row of a selection of several keeps the selection, so the
// drag that follows carries every selected row; a press let go unmoved
// selects that row alone, as usual.
TEST(DropTableView, PressOnASelectedRowDragsTheWholeSelection)
{
    STable results(DropTableView::ResultsTable, {31, 32, 33, 34});
    results.view.show();
    results.select({0, 2, 3});
    QWidget *pViewport = results.view.viewport();
    const QPoint qpRow2 = results.view.visualRect(results.view.model()->index(2, 1)).center();
    QTest::mousePress(pViewport, Qt::LeftButton, Qt::NoModifier, qpRow2);
    EXPECT_EQ(results.view.mfSelectedSourceRows().size(), 3);

    QList<int32_t> qlCarried;
    const bool bRan = runDuringDrag(
        &results.view,
        [&] {
            const QPoint qpTo = qpRow2 + QPoint(0, 3 * QApplication::startDragDistance());
            QMouseEvent move(QEvent::MouseMove, qpTo, pViewport->mapToGlobal(qpTo), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(pViewport, &move);
        },
        [&](const QMimeData *) { qlCarried = ids(g_qlDragShowInfo); });
    EXPECT_TRUE(bRan);
    EXPECT_EQ(qlCarried, (QList<int32_t>{31, 33, 34}));
    QTest::mouseRelease(pViewport, Qt::LeftButton, Qt::NoModifier, qpRow2);
    EXPECT_EQ(results.view.mfSelectedSourceRows().size(), 3);

    QTest::mousePress(pViewport, Qt::LeftButton, Qt::NoModifier, qpRow2);
    QTest::mouseRelease(pViewport, Qt::LeftButton, Qt::NoModifier, qpRow2);
    EXPECT_EQ(results.view.mfSelectedSourceRows(), QList<int>{2});
    g_qlDragShowInfo.clear();
}

TEST(DropTableView, DropsOntoTheSourceOrTheResultsTableChangeNothing)
{
    STable results(DropTableView::ResultsTable, {1, 2});
    STable merge(DropTableView::MergeList, {5, 6});
    STable otherMerge(DropTableView::MergeList, {7});
    merge.select({0});
    otherMerge.select({0});

    // Onto itself.
    SDragResult r = dragInto(merge.view, merge.view);
    EXPECT_TRUE(r.bRan);
    EXPECT_FALSE(r.bEnterAccepted);
    EXPECT_EQ(displayedIds(merge.view), (QList<int32_t>{5, 6}));

    // Onto the results table, which takes no drops.
    r = dragInto(merge.view, results.view);
    EXPECT_FALSE(r.bEnterAccepted);
    EXPECT_EQ(displayedIds(results.view), (QList<int32_t>{1, 2}));

    // Between the two merge lists it works, so the refusals above are real.
    EXPECT_TRUE(dragInto(otherMerge.view, merge.view).bDropAccepted);
    EXPECT_EQ(displayedIds(merge.view), (QList<int32_t>{5, 6, 7}));
}

TEST(DropTableView, DropsFromOtherWidgetsAreRefused)
{
    STable merge(DropTableView::MergeList, {5});
    QWidget stranger;
    g_qlDragShowInfo = showInfos({99});
    bool bEnter = true;
    bool bDrop = true;
    const bool bRan = runDuringDrag(
        &stranger,
        [&] {
            QDrag *pDrag = new QDrag(&stranger);
            QMimeData *pMime = new QMimeData;
            pMime->setText("0099.ARW");
            pDrag->setMimeData(pMime);
            pDrag->exec(Qt::CopyAction);
        },
        [&](const QMimeData *pMime) { bDrop = deliverDrop(&merge.view, pMime, &bEnter); });
    EXPECT_TRUE(bRan);
    EXPECT_FALSE(bEnter);
    EXPECT_FALSE(bDrop);
    EXPECT_EQ(displayedIds(merge.view), QList<int32_t>{5});
    g_qlDragShowInfo.clear();
}

TEST(DropTableView, DragWithoutSelectionRunsAndItsDropChangesNothing)
{
    STable results(DropTableView::ResultsTable, {1, 2});
    STable merge(DropTableView::MergeList, {3});
    // Records of an earlier drag that was never dropped.
    g_qlDragShowInfo = showInfos({42});
    QSignalSpy started(&results.view, &DropTableView::signalDragStarted);
    const SDragResult r = dragInto(results.view, merge.view);
    EXPECT_TRUE(r.bRan);
    EXPECT_TRUE(r.bEnterAccepted);
    EXPECT_FALSE(r.bDropAccepted);
    EXPECT_EQ(started.count(), 0);
    EXPECT_EQ(displayedIds(merge.view), QList<int32_t>{3});
}

TEST(DropTableView, UndroppedRecordsWaitUntilTheNextDrag)
{
    STable results(DropTableView::ResultsTable, {1, 2});
    results.select({1});
    EXPECT_TRUE(runDuringDrag(
        &results.view, [&] { results.view.mfStartDrag(); }, [](const QMimeData *) {}));
    EXPECT_EQ(ids(g_qlDragShowInfo), QList<int32_t>{2});
    results.view.clearSelection();
    results.select({0});
    EXPECT_TRUE(runDuringDrag(
        &results.view, [&] { results.view.mfStartDrag(); }, [](const QMimeData *) {}));
    EXPECT_EQ(ids(g_qlDragShowInfo), QList<int32_t>{1});
    g_qlDragShowInfo.clear();
}

TEST(DropTableView, LeavingTheViewWithTheLeftButtonHeldStartsADrag)
{
    STable results(DropTableView::ResultsTable, {1, 2});
    results.select({0});
    QWidget *pViewport = results.view.viewport();
    struct SCase
    {
        QPoint qpAt;
        Qt::MouseButtons buttons;
        bool bDrags;
    };
    const SCase cases[] = {
        {QPoint(-5, 10), Qt::LeftButton, true},  {QPoint(10, 1000), Qt::LeftButton | Qt::RightButton, true},
        {QPoint(10, 10), Qt::LeftButton, false}, {QPoint(-5, 10), Qt::RightButton, false},
        {QPoint(-5, 10), Qt::NoButton, false},
    };
    for (const SCase &c : cases) {
        g_qlDragShowInfo.clear();
        const bool bRan = runDuringDrag(
            &results.view,
            [&] {
                QMouseEvent move(QEvent::MouseMove, c.qpAt, pViewport->mapToGlobal(c.qpAt), Qt::NoButton, c.buttons,
                                 Qt::NoModifier);
                QApplication::sendEvent(pViewport, &move);
            },
            [](const QMimeData *) {});
        EXPECT_EQ(bRan, c.bDrags) << c.qpAt.x() << "," << c.qpAt.y();
        EXPECT_EQ(ids(g_qlDragShowInfo), c.bDrags ? QList<int32_t>{1} : QList<int32_t>{});
    }
    g_qlDragShowInfo.clear();
}

TEST(DragDrop, RowsDraggedOutOfTheResultsBringUpTheMergePanelAndAreMerged)
{
    QWidget mainWindow;
    mainWindow.setGeometry(30, 30, 300, 400);
    HeaderOwner owner;
    DropTableView *pResults = new DropTableView(&mainWindow);
    pResults->mfInitTableView(DropTableView::ResultsTable, &owner);
    pResults->m_pTableModel->mfAddShowInfoList(showInfos({5, 2, 9, 4}));
    mainWindow.show();
    MergeWidegt panel;
    panel.mfFollowDrags(pResults);
    QList<QList<long>> qlMerged;
    QObject::connect(&panel, &MergeWidegt::signalStartMerge, [&](QList<long> *pIdList) {
        qlMerged.append(*pIdList);
        delete pIdList;
    });

    // Each drag drops one fragment, so the list grows in drop order.
    for (int i32Row : {0, 1, 2}) {
        pResults->clearSelection();
        pResults->selectionModel()->select(pResults->model()->index(i32Row, 1),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        bool bShownDuringDrag = false;
        bool bDropped = false;
        EXPECT_TRUE(runDuringDrag(
            pResults, [&] { pResults->mfStartDrag(); },
            [&](const QMimeData *pMime) {
                bShownDuringDrag = panel.isVisible();
                bDropped = deliverDrop(panel.m_pTableView, pMime);
            }));
        EXPECT_TRUE(bShownDuringDrag);
        EXPECT_TRUE(bDropped);
    }
    panel.on_Merge_clicked();
    EXPECT_EQ(qlMerged, (QList<QList<long>>{{5, 2, 9}}));

    // A drag with nothing selected leaves a closed panel closed.
    panel.on_Close_clicked();
    pResults->clearSelection();
    EXPECT_TRUE(runDuringDrag(
        pResults, [&] { pResults->mfStartDrag(); }, [](const QMimeData *) {}));
    EXPECT_TRUE(panel.isHidden());
}

namespace
{
// Presses the left button on a row of the results table, moves the pointer
// over a few rows and out of the view, the way a hand drags rows to the merge
// list, and drops what the drag carries there. Returns the ids carried.
QList<int32_t> dragRowOut(DropTableView &results, DropTableView &merge, int i32Row)
{
    QWidget *pViewport = results.viewport();
    const QPoint qpRow = results.visualRect(results.model()->index(i32Row, 1)).center();
    QTest::mousePress(pViewport, Qt::LeftButton, Qt::NoModifier, qpRow);
    const auto move = [&](const QPoint &qpTo) {
        QMouseEvent event(QEvent::MouseMove, qpTo, pViewport->mapToGlobal(qpTo), Qt::NoButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(pViewport, &event);
    };
    // Within the row first, as a hand starts.
    move(qpRow + QPoint(QApplication::startDragDistance() + 1, 0));
    QList<int32_t> qlCarried;
    runDuringDrag(
        &results, [&] { move(QPoint(pViewport->width() + 20, qpRow.y())); },
        [&](const QMimeData *pMime) {
            qlCarried = ids(g_qlDragShowInfo);
            deliverDrop(&merge, pMime);
        });
    // The window system's release went to the drag, not to the view.
    QTest::qWait(50);
    return qlCarried;
}
} // namespace

// After a drop the table is out of the drag: a click selects the clicked row
// alone, a pointer moving without a button selects nothing, and the next drag
// carries only the rows the user selected.
TEST(DropTableView, ADropEndsTheDragInTheTable)
{
    STable results(DropTableView::ResultsTable, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    STable merge(DropTableView::MergeList);
    results.view.resize(300, 900);
    results.view.show();
    merge.view.show();
    QWidget *pViewport = results.view.viewport();
    const auto rowCentre = [&](int i32Row) {
        return results.view.visualRect(results.view.model()->index(i32Row, 1)).center();
    };

    EXPECT_EQ(dragRowOut(results.view, merge.view, 0), QList<int32_t>{1});
    QTest::mouseClick(pViewport, Qt::LeftButton, Qt::NoModifier, rowCentre(2));
    EXPECT_EQ(results.view.mfSelectedSourceRows(), QList<int>{2});

    QMouseEvent hover(QEvent::MouseMove, rowCentre(6), pViewport->mapToGlobal(rowCentre(6)), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(pViewport, &hover);
    EXPECT_EQ(results.view.mfSelectedSourceRows(), QList<int>{2});

    EXPECT_EQ(dragRowOut(results.view, merge.view, 3), QList<int32_t>{4});
    EXPECT_EQ(dragRowOut(results.view, merge.view, 5), QList<int32_t>{6});
    EXPECT_EQ(dragRowOut(results.view, merge.view, 11), QList<int32_t>{12});
    EXPECT_EQ(displayedIds(merge.view), (QList<int32_t>{1, 4, 6, 12}));
    EXPECT_EQ(results.view.mfSelectedSourceRows(), QList<int>{11});
    g_qlDragShowInfo.clear();
}
