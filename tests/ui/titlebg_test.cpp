// The caption strip: maximise and restore, dragging, and closing.
#include "Wizard/cuiprompt.h"
#include "Wizard/titlebg.h"
#include "main/appearance.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace
{
// Each test starts from a fresh frameless window, 858 by 555 at (40, 30), with a TitleBg child.
// qrNormal records the shown geometry, so the tests can check that a restore lands exactly there.
class TitleBgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tarnwickInstallAppearance();
        // Frameless as the main window is, so that frame and client area agree.
        window.setWindowFlags(Qt::FramelessWindowHint);
        window.resize(858, 555);
        window.move(40, 30);
        bar = new TitleBg(&window);
        window.show();
        // Pending events are processed before the geometry is read, so qrNormal holds the position
        // and size of the window as shown.
        settle();
        qrNormal = window.geometry();
    }
    // CloseAsksFirst installs a handler that captures its own locals by reference. Clearing the
    // handler here keeps it from being called after that test has returned.
    void TearDown() override { CUiPrompt::mfSetInformationHandler({}); }

    static void settle() { QCoreApplication::processEvents(); }
    // The lookup is by object name among the bar's descendants and returns null when no such
    // button exists.
    QPushButton *button(const char *pName) { return bar->findChild<QPushButton *>(pName); }

    // The event carries the bar-local point and its global counterpart, so TitleBg may read
    // either. sendEvent delivers it at once, and settle then lets any resulting geometry change
    // take effect.
    void send(QEvent::Type type, const QPoint &ptLocal, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, ptLocal, bar->mapToGlobal(ptLocal), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(bar, &event);
        settle();
    }
    // Moves are given in global coordinates because the window itself moves during a drag. The
    // local point is derived from the bar's current place, which shifts after every move.
    void sendGlobalMove(const QPoint &ptGlobal, Qt::MouseButtons buttons)
    {
        QMouseEvent event(QEvent::MouseMove, bar->mapFromGlobal(ptGlobal), ptGlobal, Qt::NoButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(bar, &event);
        settle();
    }

    QWidget window;
    TitleBg *bar = nullptr;
    QRect qrNormal;
};
} // namespace

// At the start only Max is visible. Maximising swaps it for Normal and restoring swaps back.
// Minimising leaves the bar's maximised flag clear and Max still shown.
TEST_F(TitleBgTest, ButtonsFollowMaximiseAndRestore)
{
    EXPECT_TRUE(button("Max")->isVisible());
    EXPECT_FALSE(button("Normal")->isVisible());

    QTest::mouseClick(button("Max"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(window.isMaximized());
    EXPECT_TRUE(bar->mfIsMaximized());
    EXPECT_FALSE(button("Max")->isVisible());
    EXPECT_TRUE(button("Normal")->isVisible());

    QTest::mouseClick(button("Normal"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(window.isMaximized());
    EXPECT_FALSE(bar->mfIsMaximized());
    EXPECT_TRUE(button("Max")->isVisible());
    EXPECT_FALSE(button("Normal")->isVisible());

    QTest::mouseClick(button("Min"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(window.windowState() & Qt::WindowMinimized);
    EXPECT_FALSE(bar->mfIsMaximized());
    EXPECT_TRUE(button("Max")->isVisible());
}

TEST_F(TitleBgTest, DoubleClickTwiceRestoresTheFormerSize)
{
    // Both double clicks land on the same strip point. The second one must bring back qrNormal
    // exactly, so the geometry from before maximising has to be kept.
    send(QEvent::MouseButtonDblClick, QPoint(300, 10), Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(window.isMaximized());
    EXPECT_TRUE(button("Normal")->isVisible());

    send(QEvent::MouseButtonDblClick, QPoint(300, 10), Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(window.isMaximized());
    EXPECT_EQ(window.geometry(), qrNormal);
    EXPECT_TRUE(button("Max")->isVisible());
    EXPECT_FALSE(button("Normal")->isVisible());

    // Only the left button toggles.
    send(QEvent::MouseButtonDblClick, QPoint(300, 10), Qt::RightButton, Qt::RightButton);
    EXPECT_FALSE(window.isMaximized());
}

TEST_F(TitleBgTest, LeftDragMovesTheWindowAndRightDragDoesNot)
{
    const QPoint ptGrab(200, 12);
    const QPoint ptGlobal = bar->mapToGlobal(ptGrab);
    send(QEvent::MouseButtonPress, ptGrab, Qt::LeftButton, Qt::LeftButton);
    // The stored offset is the global press point measured from the frame's top-left corner. A
    // later move places the frame at the pointer minus this offset.
    EXPECT_EQ(bar->mfDragOffset(), ptGlobal - window.frameGeometry().topLeft());

    sendGlobalMove(ptGlobal + QPoint(50, 30), Qt::LeftButton);
    // Moving the pointer by (50, 30) moves the frame by exactly that much from its recorded start.
    EXPECT_EQ(window.frameGeometry().topLeft(), qrNormal.topLeft() + QPoint(50, 30));

    // Without a held left button nothing moves.
    const QPoint ptBefore = window.pos();
    sendGlobalMove(ptGlobal + QPoint(120, 90), Qt::NoButton);
    EXPECT_EQ(window.pos(), ptBefore);

    // A right-button press must leave the stored offset unchanged, and a right-button move must
    // not move the window.
    const QPoint ptOffset = bar->mfDragOffset();
    send(QEvent::MouseButtonPress, ptGrab, Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(bar->mfDragOffset(), ptOffset);
    sendGlobalMove(bar->mapToGlobal(ptGrab) + QPoint(70, 70), Qt::RightButton);
    EXPECT_EQ(window.pos(), ptBefore);
}

TEST_F(TitleBgTest, DraggingAMaximisedWindowRestoresItUnderThePointer)
{
    QTest::mouseClick(button("Max"), Qt::LeftButton);
    settle();
    ASSERT_TRUE(window.isMaximized());
    const int i32Width = window.geometry().width();
    ASSERT_GT(i32Width, 0);

    // The grab sits 60 pixels left of the maximised width, so scaling it to the normal width
    // changes the offset visibly.
    const QPoint ptGrab(i32Width - 60, 15);
    send(QEvent::MouseButtonPress, ptGrab, Qt::LeftButton, Qt::LeftButton);
    const QPoint ptOffset = bar->mfDragOffset();
    const QPoint ptGlobal = bar->mapToGlobal(ptGrab);

    // The first move while maximised only restores the window and rescales the offset's x. For
    // example, an x of 1656 with a maximised width of 1716 becomes int(1656 * 858 / 1716) = 828.
    sendGlobalMove(ptGlobal + QPoint(5, 5), Qt::LeftButton);
    EXPECT_FALSE(window.isMaximized());
    EXPECT_FALSE(bar->mfIsMaximized());
    EXPECT_TRUE(button("Max")->isVisible());
    EXPECT_FALSE(button("Normal")->isVisible());
    // The grab point keeps its share of the width: x * 858 / w, truncated.
    EXPECT_EQ(bar->mfDragOffset().x(), int(ptOffset.x() * 858.0 / i32Width));
    EXPECT_EQ(bar->mfDragOffset().y(), ptOffset.y());
    EXPECT_EQ(window.geometry(), qrNormal); // restored, not yet moved

    // The second move is an ordinary drag, so the frame lands at the pointer minus the rescaled
    // offset.
    const QPoint ptTo = ptGlobal + QPoint(20, 40);
    sendGlobalMove(ptTo, Qt::LeftButton);
    EXPECT_EQ(window.frameGeometry().topLeft(), ptTo - bar->mfDragOffset());
}

TEST_F(TitleBgTest, WindowMaximisedBySystemIsTreatedAsNormal)
{
    // Maximising through showMaximized does not go through the Max button. A drag is then expected
    // to leave the bar unmaximised, with Max still shown and Normal hidden.
    window.showMaximized();
    settle();
    const QPoint ptGrab(100, 10);
    send(QEvent::MouseButtonPress, ptGrab, Qt::LeftButton, Qt::LeftButton);
    sendGlobalMove(bar->mapToGlobal(ptGrab) + QPoint(10, 10), Qt::LeftButton);
    EXPECT_FALSE(bar->mfIsMaximized());
    EXPECT_FALSE(button("Normal")->isVisible());
    EXPECT_TRUE(button("Max")->isVisible());
}

TEST_F(TitleBgTest, CloseAsksFirst)
{
    struct SAsked
    {
        QWidget *pParent;
        QString qsTitle, qsText;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
    };
    // Every prompt is recorded. answer is captured by reference, so changing it between clicks
    // changes what the next prompt returns.
    QList<SAsked> qlAsked;
    QMessageBox::StandardButton answer = QMessageBox::No;
    CUiPrompt::mfSetInformationHandler([&](QWidget *pParent, const QString &qsTitle, const QString &qsText,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton) {
        qlAsked.append({pParent, qsTitle, qsText, buttons, defaultButton});
        return answer;
    });

    // With the answer No, a single prompt is parented to the bar, offers Yes and No with Yes as
    // the default, and leaves the window open.
    QTest::mouseClick(button("Close"), Qt::LeftButton);
    ASSERT_EQ(qlAsked.size(), 1);
    EXPECT_EQ(qlAsked[0].pParent, bar);
    EXPECT_EQ(qlAsked[0].qsTitle, QStringLiteral("提示 "));
    EXPECT_EQ(qlAsked[0].qsText, QStringLiteral("是否关闭程序?"));
    EXPECT_EQ(qlAsked[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(qlAsked[0].defaultButton, QMessageBox::Yes);
    EXPECT_TRUE(window.isVisible());

    // A dismissed prompt also leaves the window open; in this test the window closes only after a
    // Yes.
    answer = QMessageBox::Escape; // dismissed
    QTest::mouseClick(button("Close"), Qt::LeftButton);
    EXPECT_TRUE(window.isVisible());

    answer = QMessageBox::Yes;
    QTest::mouseClick(button("Close"), Qt::LeftButton);
    // Each of the three clicks asks exactly once, whatever the previous answer was.
    EXPECT_EQ(qlAsked.size(), 3);
    EXPECT_FALSE(window.isVisible());
}
