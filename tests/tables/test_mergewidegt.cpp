// The merge panel with real widgets: its form, the list's order under header
// clicks, the hand-over of a heap id list, closing, moving and opening it.
#include "ScanUi/mergewidegt.h"
#include "TableView/ctablemodel.h"
#include "TableView/droptableview.h"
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
    // Each list the panel emits is on the heap and owned by the receiver: the lambda copies it
    // into qlLists and then deletes it, so only one SReceiver may be connected to a panel.
    explicit SReceiver(MergeWidegt &panel)
    {
        QObject::connect(&panel, &MergeWidegt::signalStartMerge, [this](QList<long> *pIdList) {
            qlLists.append(*pIdList);
            delete pIdList;
        });
    }
    // Every handed-over list in the order it was emitted; the tests compare the whole sequence, so
    // one merge too many or too few fails them.
    QList<QList<long>> qlLists;
};

// Finds a child of the panel by object name; a missing child records a failure that names it and
// returns nullptr.
template <class T>
T *part(MergeWidegt &panel, const char *pName)
{
    T *p = panel.findChild<T *>(pName);
    EXPECT_NE(p, nullptr) << pName;
    return p;
}

// sectionViewportPosition is in viewport coordinates, so the click goes to the header's viewport,
// 5 pixels inside the section's left edge and halfway down the header.
void clickHeader(MergeWidegt &panel, int i32Section)
{
    QHeaderView *pHeader = panel.m_pTableView->horizontalHeader();
    QTest::mouseClick(pHeader->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(pHeader->sectionViewportPosition(i32Section) + 5, pHeader->height() / 2));
}

// The local position is mapped from the global one so the widget sees both consistently; button is
// the one that changed and buttons the ones held, so a move passes NoButton. sendEvent delivers
// synchronously, so the effect can be checked right after the call.
void sendMouse(QWidget *pTo, QEvent::Type eType, QPoint qpGlobal, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(eType, pTo->mapFromGlobal(qpGlobal), qpGlobal, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(pTo, &event);
}
} // namespace

TEST(MergeWidegt, IsBuiltHiddenAsAFramelessFloatingList)
{
    // The appearance is installed before the panel is built, as in the other shown test that
    // displays it.
    tarnwickInstallAppearance();
    MergeWidegt panel;
    EXPECT_TRUE(panel.isHidden());
    EXPECT_EQ(panel.objectName(), "MergeWidegt");
    EXPECT_EQ(panel.windowTitle(), "Merge");
    EXPECT_TRUE(panel.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(panel.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(panel.minimumSize(), QSize(370, 400));
    EXPECT_EQ(panel.maximumWidth(), 370);
    EXPECT_EQ(panel.size(), QSize(370, 400));
    EXPECT_EQ(part<QLabel>(panel, "HeadText")->text(), QString::fromUtf8("合并"));
    EXPECT_EQ(part<QPushButton>(panel, "Merge")->text(), QString::fromUtf8("合并"));
    // Together with the count check below, the table view is the only item in TableLayout.
    EXPECT_EQ(part<QHBoxLayout>(panel, "TableLayout")->indexOf(panel.m_pTableView), 0);
    EXPECT_EQ(part<QHBoxLayout>(panel, "TableLayout")->count(), 1);
    // The view works on the panel's own models rather than on models of its own.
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
    // All three rows get the default 640 by 480 size, so only their ids tell them apart.
    panel.m_pTableModel->mfAddShowInfoList(showInfos({5, 2, 9}));

    QTest::mouseClick(part<QPushButton>(panel, "Merge"), Qt::LeftButton);
    clickHeader(panel, 1);
    QTest::mouseClick(part<QPushButton>(panel, "Merge"), Qt::LeftButton);
    clickHeader(panel, 1);
    QTest::mouseClick(part<QPushButton>(panel, "Merge"), Qt::LeftButton);
    // Trace: before any click the order is insertion order {5, 2, 9}; the first click on column 1
    // sorts ascending to {2, 5, 9}; a second click on the same column reverses to {9, 5, 2}. The
    // expected lists show column 1 ordering these rows by id.
    EXPECT_EQ(receiver.qlLists, (QList<QList<long>>{{5, 2, 9}, {2, 5, 9}, {9, 5, 2}}));
    EXPECT_EQ(displayedIds(*panel.m_pTableView), (QList<int32_t>{9, 5, 2}));

    // The panel keeps its list and stays up; the receiver decides.
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.m_pTableModel->rowCount(), 3);

    // A newly clicked column starts ascending again (equal sizes keep their
    // order); later drops sort into place.
    clickHeader(panel, 2);
    // Trace: after the click on column 2 every existing row is 640 by 480, so 9, 5, 2 keep their
    // order; the 100 by 100 row sorts before them and the 800 by 600 row after, giving {1, 9, 5,
    // 2, 3}.
    panel.m_pTableModel->mfAddShowInfoList({showInfo(1, 100, 100), showInfo(3, 800, 600)});
    QTest::mouseClick(part<QPushButton>(panel, "Merge"), Qt::LeftButton);
    EXPECT_EQ(receiver.qlLists.last(), (QList<long>{1, 9, 5, 2, 3}));
}

TEST(MergeWidegt, RepeatedFragmentsAreMergedAsOftenAsListed)
{
    MergeWidegt panel;
    SReceiver receiver(panel);
    // Two additions put three rows with id 4 in the list; neither call drops duplicates.
    panel.m_pTableModel->mfAddShowInfoList(showInfos({4, 4}));
    panel.m_pTableModel->mfAddShowInfoList(showInfos({4}));
    // Called directly on a panel that was never shown: merging does not depend on visibility.
    panel.on_Merge_clicked();
    EXPECT_EQ(receiver.qlLists, (QList<QList<long>>{{4, 4, 4}}));
}

TEST(MergeWidegt, EmptyListMergesNothingAndCloseEmptiesTheList)
{
    MergeWidegt panel;
    SReceiver receiver(panel);
    panel.show();
    // An empty list emits no signal at all, not an empty list.
    panel.on_Merge_clicked();
    EXPECT_TRUE(receiver.qlLists.isEmpty());

    panel.m_pTableModel->mfAddShowInfoList(showInfos({3, 1}));
    // Close both hides the panel and clears its model; the second merge after it emits nothing,
    // which shows the list was emptied and not just hidden.
    QTest::mouseClick(part<QPushButton>(panel, "Close"), Qt::LeftButton);
    EXPECT_TRUE(panel.isHidden());
    EXPECT_EQ(panel.m_pTableModel->rowCount(), 0);
    panel.on_Merge_clicked();
    EXPECT_TRUE(receiver.qlLists.isEmpty());
}

TEST(MergeWidegt, HeaderBarDragsThePanelWithTheLeftButtonOnly)
{
    MergeWidegt panel;
    panel.show();
    panel.move(100, 100);
    const QPoint qpStart = panel.frameGeometry().topLeft();
    // Both the bar widget and the title label on it act as drag handles, so each is checked in
    // turn.
    QWidget *pBars[] = {part<QWidget>(panel, "widget"), part<QLabel>(panel, "HeadText")};
    for (QWidget *pBar : pBars) {
        const QPoint qpFrom = pBar->mapToGlobal(QPoint(10, 10));
        // A right-button press and move must leave the panel where it was.
        sendMouse(pBar, QEvent::MouseButtonPress, qpFrom, Qt::RightButton, Qt::RightButton);
        sendMouse(pBar, QEvent::MouseMove, qpFrom + QPoint(40, 25), Qt::NoButton, Qt::RightButton);
        EXPECT_EQ(panel.frameGeometry().topLeft(), qpStart);
        sendMouse(pBar, QEvent::MouseButtonRelease, qpFrom + QPoint(40, 25), Qt::RightButton, Qt::NoButton);

        sendMouse(pBar, QEvent::MouseButtonPress, qpFrom, Qt::LeftButton, Qt::LeftButton);
        sendMouse(pBar, QEvent::MouseMove, qpFrom + QPoint(40, 25), Qt::NoButton, Qt::LeftButton);
        // A left-button drag moves the panel's frame by exactly the mouse offset, 40 by 25.
        EXPECT_EQ(panel.frameGeometry().topLeft(), qpStart + QPoint(40, 25));
        sendMouse(pBar, QEvent::MouseButtonRelease, qpFrom + QPoint(40, 25), Qt::LeftButton, Qt::NoButton);
        // Moving without a button does nothing.
        sendMouse(pBar, QEvent::MouseMove, qpFrom + QPoint(90, 90), Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(panel.frameGeometry().topLeft(), qpStart + QPoint(40, 25));
        // Puts the panel back so the next handle starts from qpStart.
        panel.move(qpStart);
    }
}

TEST(MergeWidegt, OpensBesideTheMainWindowWhereThereIsRoom)
{
    // availableGeometry excludes panels and docks, so every expected position stays within it.
    const QRect qrScreen = QGuiApplication::primaryScreen()->availableGeometry();
    struct SCase
    {
        const char *pWhere;
        QRect qrAnchor;
    };
    // Anchors: "right" sits at the screen's left with room on its right; "left" ends near the
    // screen's right edge; "inside" spans almost the full width, leaving no room on either side;
    // "raised" sits so low that the 400-pixel panel cannot fit below its top.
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
        // In every case the whole panel frame lies on the available screen area.
        EXPECT_TRUE(qrScreen.contains(qrPanel)) << c.pWhere;
        const std::string strWhere = c.pWhere;
        if (strWhere == "right")
            EXPECT_EQ(qrPanel.topLeft(), QPoint(qrFrame.right() + 1, qrFrame.top()));
        else if (strWhere == "left")
            EXPECT_EQ(qrPanel.topLeft(), QPoint(qrFrame.left() - qrPanel.width(), qrFrame.top()));
        else if (strWhere == "inside")
            EXPECT_EQ(qrPanel.topLeft(), QPoint(qrScreen.right() + 1 - qrPanel.width(), qrFrame.top()));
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
    // The panel is tied to a results view whose window is mainWindow; the first opening places it
    // beside that window.
    panel.mfFollowDrags(pResults);

    // The scan page's control opens it with nothing dragged.
    panel.slotShowPanel();
    ASSERT_TRUE(panel.isVisible());
    // Same placement as the "right" case: flush with the main window's right frame edge, tops
    // aligned.
    EXPECT_EQ(panel.frameGeometry().topLeft(), QPoint(mainWindow.frameGeometry().right() + 1, mainWindow.frameGeometry().top()));

    panel.m_pTableModel->mfAddShowInfoList(showInfos({8, 6}));
    panel.move(300, 150);
    panel.hide();
    mainWindow.move(10, 10);
    panel.slotShowPanel();
    EXPECT_TRUE(panel.isVisible());
    // After the user moved and hid it, reopening keeps the user's position even though the main
    // window moved, and the list is kept too.
    EXPECT_EQ(panel.frameGeometry().topLeft(), QPoint(300, 150));
    EXPECT_EQ(displayedIds(*panel.m_pTableView), (QList<int32_t>{8, 6}));
}
