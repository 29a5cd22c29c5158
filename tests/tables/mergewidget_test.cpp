// The merge panel with real widgets: its form, the list's order under header
// clicks, the hand-over of a heap id list, closing, moving and opening it.
#include "ScanUi/mergewidegt.h"
#include "TableView/ctablemodel.h"
#include "TableView/droptableview.h"
#include "Wizard/cuiprompt.h"
#include "main/appearance.h"
#include "tablestestsupport.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace
{
// Takes every id list the panel hands over, as the scan page would.
struct SReceiver
{
    // Each list arrives on the heap and belongs to the receiver, so it is copied and then deleted.
    explicit SReceiver(MergeWidegt &panel)
    {
        QObject::connect(&panel, &MergeWidegt::signalStartMerge, [this](QList<long> *pIdList) {
            qlLists.append(*pIdList);
            delete pIdList;
        });
    }
    QList<QList<long>> qlLists;
};

// Looks up a named child; a missing one fails the test with its name and yields null.
template<class T> T *part(MergeWidegt &panel, const char *pName)
{
    T *p = panel.findChild<T *>(pName);
    EXPECT_NE(p, nullptr) << pName;
    return p;
}

// Clicks five pixels into the given section, at half the header's height.
void clickHeader(MergeWidegt &panel, int i32Section)
{
    QHeaderView *pHeader = panel.m_pTableView->horizontalHeader();
    QTest::mouseClick(pHeader->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(pHeader->sectionViewportPosition(i32Section) + 5, pHeader->height() / 2));
}

// Builds the event with a local position mapped from the global one and delivers it at once, so a
// drag can be checked without the window system.
void sendMouse(QWidget *pTo, QEvent::Type eType, QPoint qpGlobal, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(eType, pTo->mapFromGlobal(qpGlobal), qpGlobal, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(pTo, &event);
}
} // namespace

TEST(MergeWidegt, IsBuiltHiddenAsAFramelessFloatingList)
{
    tarnwickInstallAppearance();
    MergeWidegt panel;
    EXPECT_TRUE(panel.isHidden());
    EXPECT_EQ(panel.objectName(), "MergeWidegt");
    EXPECT_EQ(panel.windowTitle(), QString::fromUtf8("合并"));
    EXPECT_TRUE(panel.windowFlags() & Qt::FramelessWindowHint);
    // A tool window: kept above the window it follows, not above every
    // other program.
    EXPECT_EQ(panel.windowType(), Qt::Tool);
    EXPECT_EQ(panel.minimumSize(), QSize(370, 400));
    EXPECT_EQ(panel.maximumWidth(), 370);
    EXPECT_EQ(panel.size(), QSize(370, 400));
    EXPECT_EQ(part<QLabel>(panel, "HeadText")->text(), QString::fromUtf8("合并"));
    EXPECT_EQ(part<QPushButton>(panel, "Merge")->text(), QString::fromUtf8("合并"));
    EXPECT_EQ(part<QHBoxLayout>(panel, "TableLayout")->indexOf(panel.m_pTableView), 0);
    EXPECT_EQ(part<QHBoxLayout>(panel, "TableLayout")->count(), 1);
    EXPECT_EQ(panel.m_pTableView->m_pTableModel, panel.m_pTableModel);
    EXPECT_EQ(panel.m_pTableView->m_pSortModel, panel.m_pSortModel);
    EXPECT_TRUE(panel.m_pTableView->acceptDrops());
    EXPECT_EQ(panel.m_pTableView->columnWidth(0), 75);
    EXPECT_EQ(panel.m_pTableModel->rowCount(), 0);
}

TEST(MergeWidegt, MergeHandsOverIdsInDisplayedOrder)
{
    tarnwickInstallAppearance();
    MergeWidegt panel;
    SReceiver receiver(panel);
    panel.show();
    panel.m_pTableModel->mfAddShowInfoList(showInfos({5, 2, 9}));

    // Unsorted, the ids go out in insertion order; the first click on the name header sorts them
    // ascending (2, 5, 9) and the second descending (9, 5, 2).
    QTest::mouseClick(part<QPushButton>(panel, "Merge"), Qt::LeftButton);
    clickHeader(panel, 1);
    QTest::mouseClick(part<QPushButton>(panel, "Merge"), Qt::LeftButton);
    clickHeader(panel, 1);
    QTest::mouseClick(part<QPushButton>(panel, "Merge"), Qt::LeftButton);
    EXPECT_EQ(receiver.qlLists, (QList<QList<long>>{{5, 2, 9}, {2, 5, 9}, {9, 5, 2}}));
    EXPECT_EQ(displayedIds(*panel.m_pTableView), (QList<int32_t>{9, 5, 2}));

    // The panel keeps its list and stays up; the receiver decides.
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.m_pTableModel->rowCount(), 3);

    // A newly clicked column starts ascending again (equal sizes keep their
    // order); later drops sort into place.
    clickHeader(panel, 2);
    // Sorted by column 2, id 1 (100x100) goes first and id 3 (800x600) last, while 9, 5, 2 keep
    // their order between them, as the expected list shows.
    panel.m_pTableModel->mfAddShowInfoList({showInfo(1, 100, 100), showInfo(3, 800, 600)});
    QTest::mouseClick(part<QPushButton>(panel, "Merge"), Qt::LeftButton);
    EXPECT_EQ(receiver.qlLists.last(), (QList<long>{1, 9, 5, 2, 3}));
}

TEST(MergeWidegt, RepeatedFragmentsAreMergedAsOftenAsListed)
{
    MergeWidegt panel;
    SReceiver receiver(panel);
    // Two adds, one of them with a duplicate: every row is handed over and none is collapsed.
    panel.m_pTableModel->mfAddShowInfoList(showInfos({4, 4}));
    panel.m_pTableModel->mfAddShowInfoList(showInfos({4}));
    panel.on_Merge_clicked();
    EXPECT_EQ(receiver.qlLists, (QList<QList<long>>{{4, 4, 4}}));
}

TEST(MergeWidegt, EmptyListMergesNothingAndCloseEmptiesTheList)
{
    MergeWidegt panel;
    SReceiver receiver(panel);
    QStringList qlSaid;
    // The information box is replaced by a handler that records its text and answers Ok, so no
    // dialog blocks the test; the handler is cleared at the end.
    CUiPrompt::mfSetInformationHandler([&](QWidget *, const QString &, const QString &qsText,
                                           QMessageBox::StandardButtons, QMessageBox::StandardButton) {
        qlSaid << qsText;
        return QMessageBox::Ok;
    });
    panel.show();
    panel.on_Merge_clicked();
    EXPECT_TRUE(receiver.qlLists.isEmpty());
    // An empty list says what to do instead of doing nothing.
    ASSERT_EQ(qlSaid.size(), 1);
    EXPECT_TRUE(qlSaid[0].contains(QString::fromUtf8("合并列表是空的"))) << qlSaid[0].toStdString();

    panel.m_pTableModel->mfAddShowInfoList(showInfos({3, 1}));
    // Close both hides the panel and empties the list, so the next merge prompts a second time.
    QTest::mouseClick(part<QPushButton>(panel, "Close"), Qt::LeftButton);
    EXPECT_TRUE(panel.isHidden());
    EXPECT_EQ(panel.m_pTableModel->rowCount(), 0);
    panel.on_Merge_clicked();
    EXPECT_TRUE(receiver.qlLists.isEmpty());
    EXPECT_EQ(qlSaid.size(), 2);
    CUiPrompt::mfSetInformationHandler({});
}

// Rows leave the list by Delete (or its context menu) and change places with
// Alt+Up/Down; a sorted list first takes the shown order as its own.
TEST(MergeWidegt, RowsAreRemovedAndReorderedFromTheKeyboard)
{
    MergeWidegt panel;
    SReceiver receiver(panel);
    DropTableView *pView = panel.m_pTableView;
    panel.m_pTableModel->mfAddShowInfoList(showInfos({5, 2, 9, 7}));
    // Replaces the selection with the given display rows, as whole rows.
    auto select = [&](std::initializer_list<int> qlRows) {
        pView->selectionModel()->clearSelection();
        for (int i32Row : qlRows)
            pView->selectionModel()->select(pView->model()->index(i32Row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    // Merges and takes the last list handed over, or an empty list when nothing was sent.
    auto merged = [&] {
        panel.on_Merge_clicked();
        return receiver.qlLists.isEmpty() ? QList<long>() : receiver.qlLists.takeLast();
    };

    // Display rows 1 and 3 hold ids 2 and 7.
    select({1, 3});
    QTest::keyClick(pView, Qt::Key_Delete);
    EXPECT_EQ(merged(), (QList<long>{5, 9}));

    panel.m_pTableModel->mfAddShowInfoList(showInfos({1, 4}));
    clickHeader(panel, 1); // by name: 1, 4, 5, 9
    EXPECT_EQ(merged(), (QList<long>{1, 4, 5, 9}));
    // Row 2 holds id 5, and Alt+Up swaps it with 4; the next results show that the selection moves
    // with it, reaching the top and then staying there.
    select({2});
    QTest::keyClick(pView, Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(merged(), (QList<long>{1, 5, 4, 9}));
    QTest::keyClick(pView, Qt::Key_Up, Qt::AltModifier);
    QTest::keyClick(pView, Qt::Key_Up, Qt::AltModifier); // already first
    EXPECT_EQ(merged(), (QList<long>{5, 1, 4, 9}));
    // Rows 0 and 1, holding ids 5 and 1, move down together past 4.
    select({0, 1});
    QTest::keyClick(pView, Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(merged(), (QList<long>{4, 5, 1, 9}));
    EXPECT_EQ(pView->horizontalHeader()->sortIndicatorSection(), -1) << "the arrow no longer claims a sort";
    select({0, 1, 2, 3});
    // mfRemoveSelected removes the selected rows directly, as the Delete key does.
    pView->mfRemoveSelected();
    EXPECT_EQ(panel.m_pTableModel->rowCount(), 0);
}

TEST(MergeWidegt, HeaderBarDragsThePanelWithTheLeftButtonOnly)
{
    MergeWidegt panel;
    panel.show();
    panel.move(100, 100);
    // The frame's top-left is the reference point for every drag below.
    const QPoint qpStart = panel.frameGeometry().topLeft();
    QWidget *pBars[] = {part<QWidget>(panel, "widget"), part<QLabel>(panel, "HeadText")};
    for (QWidget *pBar : pBars) {
        const QPoint qpFrom = pBar->mapToGlobal(QPoint(10, 10));
        // A press and move with the right button must leave the panel where it is.
        sendMouse(pBar, QEvent::MouseButtonPress, qpFrom, Qt::RightButton, Qt::RightButton);
        sendMouse(pBar, QEvent::MouseMove, qpFrom + QPoint(40, 25), Qt::NoButton, Qt::RightButton);
        EXPECT_EQ(panel.frameGeometry().topLeft(), qpStart);
        sendMouse(pBar, QEvent::MouseButtonRelease, qpFrom + QPoint(40, 25), Qt::RightButton, Qt::NoButton);

        // With the left button the panel moves by exactly the pointer's offset, 40 by 25.
        sendMouse(pBar, QEvent::MouseButtonPress, qpFrom, Qt::LeftButton, Qt::LeftButton);
        sendMouse(pBar, QEvent::MouseMove, qpFrom + QPoint(40, 25), Qt::NoButton, Qt::LeftButton);
        EXPECT_EQ(panel.frameGeometry().topLeft(), qpStart + QPoint(40, 25));
        sendMouse(pBar, QEvent::MouseButtonRelease, qpFrom + QPoint(40, 25), Qt::LeftButton, Qt::NoButton);
        // Moving without a button does nothing.
        sendMouse(pBar, QEvent::MouseMove, qpFrom + QPoint(90, 90), Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(panel.frameGeometry().topLeft(), qpStart + QPoint(40, 25));
        // The panel is put back so the next bar starts from the same place.
        panel.move(qpStart);
    }
}

TEST(MergeWidegt, OpensBesideTheMainWindowWhereThereIsRoom)
{
    const QRect qrScreen = QGuiApplication::primaryScreen()->availableGeometry();
    struct SCase
    {
        const char *pWhere;
        QRect qrAnchor;
    };
    // The anchors are: at the screen's left with room on its right, near the right edge, nearly as
    // wide as the screen, and near the bottom, where the panel has to be raised.
    const SCase cases[] = {
        {"right", QRect(qrScreen.left() + 10, qrScreen.top() + 20, 200, 300)},
        {"left", QRect(qrScreen.right() - 300, qrScreen.top() + 20, 250, 300)},
        {"inside", QRect(qrScreen.left() + 20, qrScreen.top() + 20, qrScreen.width() - 40, 300)},
        {"raised", QRect(qrScreen.left() + 10, qrScreen.bottom() - 100, 200, 80)},
    };
    for (const SCase &c : cases) {
        QWidget mainWindow;
        mainWindow.setGeometry(c.qrAnchor);
        mainWindow.show();
        const QRect qrFrame = mainWindow.frameGeometry();
        MergeWidegt panel;
        panel.mfShowBeside(&mainWindow);
        ASSERT_TRUE(panel.isVisible()) << c.pWhere;
        const QRect qrPanel = panel.frameGeometry();
        EXPECT_TRUE(qrScreen.contains(qrPanel)) << c.pWhere;
        const std::string strWhere = c.pWhere;
        // A QRect's right() is its last pixel, hence the +1 for the first pixel beside it. Inside,
        // the panel aligns with whichever is further left, the window's or the screen's right
        // edge, and drops by s_i32ControlsHeight.
        if (strWhere == "right")
            EXPECT_EQ(qrPanel.topLeft(), QPoint(qrFrame.right() + 1, qrFrame.top()));
        else if (strWhere == "left")
            EXPECT_EQ(qrPanel.topLeft(), QPoint(qrFrame.left() - qrPanel.width(), qrFrame.top()));
        else if (strWhere == "inside") // over the preview, below the title bar and scan controls
            EXPECT_EQ(qrPanel.topLeft(), QPoint(qMin(qrFrame.right(), qrScreen.right()) + 1 - qrPanel.width(),
                                                qrFrame.top() + MergeWidegt::s_i32ControlsHeight));
        else
            EXPECT_EQ(qrPanel.bottom(), qrScreen.bottom());
    }
}

TEST(MergeWidegt, ReopensWithItsListWhereTheUserLeftIt)
{
    QWidget mainWindow;
    mainWindow.setGeometry(40, 40, 200, 200);
    DropTableView *pResults = new DropTableView(&mainWindow);
    mainWindow.show();
    MergeWidegt panel;
    panel.mfFollowDrags(pResults);

    // The scan page's control opens it with nothing dragged.
    panel.slotShowPanel();
    ASSERT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.frameGeometry().topLeft(),
              QPoint(mainWindow.frameGeometry().right() + 1, mainWindow.frameGeometry().top()));

    // Put somewhere by the user, it keeps that place relative to the window
    // while the window moves, also while hidden.
    panel.m_pTableModel->mfAddShowInfoList(showInfos({8, 6}));
    // This is the user's offset from the window's frame, which must hold while the window moves.
    const QPoint qpOffset = QPoint(300, 150) - mainWindow.frameGeometry().topLeft();
    panel.move(300, 150);
    mainWindow.move(60, 70);
    EXPECT_EQ(panel.frameGeometry().topLeft(), mainWindow.frameGeometry().topLeft() + qpOffset);
    panel.hide();
    mainWindow.move(10, 10);
    // Reopening after the window moved while the panel was hidden still applies the offset and
    // keeps the rows.
    panel.slotShowPanel();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.frameGeometry().topLeft(), mainWindow.frameGeometry().topLeft() + qpOffset);
    EXPECT_EQ(displayedIds(*panel.m_pTableView), (QList<int32_t>{8, 6}));
    EXPECT_EQ(panel.parentWidget(), &mainWindow) << "a transient of the window, minimised with it";

    // Minimised and restored with the window; closed by the user, it stays closed.
    mainWindow.showMinimized();
    // Events are processed so that the window's state change reaches the panel before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel.isVisible());
    mainWindow.showNormal();
    QCoreApplication::processEvents();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.frameGeometry().topLeft(), mainWindow.frameGeometry().topLeft() + qpOffset);
    // Because the panel was hidden before the window was minimised, restoring the window does not
    // bring the panel back.
    panel.hide();
    mainWindow.showMinimized();
    mainWindow.showNormal();
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel.isVisible());
}
