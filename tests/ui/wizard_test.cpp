// The page ring: hand-offs, wrap-around and the signal the entered page gets.
#include "Wizard/cuiwizard.h"

#include <gtest/gtest.h>

namespace
{
// A page as the program's pages are: registers itself while being built.
class Page : public CUiWizard
{
public:
    Page()
    {
        mfRegisterPage(this);
        connect(this, &CUiWizard::signalShowTheUi, this, [this](void *pMessage) { qlpReceived.append(pMessage); });
    }
    QList<void *> qlpReceived;
};
} // namespace

TEST(Wizard, OnePageHandsOffToItself)
{
    ASSERT_TRUE(CUiWizard::mfPages().isEmpty()); // pages of other tests are gone
    Page page;
    page.show();
    int i32Token = 0;

    page.slotWantGotoNext(&i32Token);

    EXPECT_TRUE(page.isVisible());
    ASSERT_EQ(page.qlpReceived.size(), 1);
    EXPECT_EQ(page.qlpReceived[0], &i32Token);
    // The message is stored on the entered page and then cleared on the
    // leaving one, which here is the same page.
    EXPECT_EQ(page.mfMessage(), nullptr);
}

TEST(Wizard, TwoPagesGoForwardAndWrapBack)
{
    ASSERT_TRUE(CUiWizard::mfPages().isEmpty());
    Page first;
    Page second;
    EXPECT_EQ(second.mfPageIndex(), first.mfPageIndex() + 1);
    ASSERT_EQ(CUiWizard::mfPages().size(), 2);
    first.show();
    second.hide();
    int i32Token = 0;

    first.slotWantGotoNext(&i32Token);
    EXPECT_FALSE(first.isVisible());
    EXPECT_TRUE(second.isVisible());
    EXPECT_TRUE(first.qlpReceived.isEmpty());
    ASSERT_EQ(second.qlpReceived.size(), 1);
    EXPECT_EQ(second.qlpReceived[0], &i32Token);
    EXPECT_EQ(second.mfMessage(), &i32Token);

    second.slotWantGotoNext(nullptr);
    EXPECT_TRUE(first.isVisible());
    EXPECT_FALSE(second.isVisible());
    ASSERT_EQ(first.qlpReceived.size(), 1);
    EXPECT_EQ(first.qlpReceived[0], nullptr);
    EXPECT_EQ(second.qlpReceived.size(), 1);
    EXPECT_EQ(second.mfMessage(), nullptr);
}

TEST(Wizard, DestroyedPageLeavesTheRing)
{
    ASSERT_TRUE(CUiWizard::mfPages().isEmpty());
    Page first;
    {
        Page gone;
        ASSERT_EQ(CUiWizard::mfPages().size(), 2);
    }
    ASSERT_EQ(CUiWizard::mfPages().size(), 1);
    first.show();
    first.slotWantGotoNext(nullptr); // must not reach the destroyed page
    EXPECT_TRUE(first.isVisible());
    EXPECT_EQ(first.qlpReceived.size(), 1);
}
