// The main window frame, its skin and the footer, with real widgets.
#include "History/cscanhistory.h"
#include "Save/cschedule_video.h"
#include "Wizard/cuiprompt.h"
#include "testsupport.h"
#include "SelectUi/selectui.h"
#include "Wizard/cuiprompt.h"
#include "Wizard/titlebg.h"
#include "main/appearance.h"
#include "main/companycontacts.h"
#include "main/mainwindow.h"
#include "main/windowedgegrips.h"

#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

namespace
{
// Stands in for the desktop's program for a URL scheme: QDesktopServices::setUrlHandler hands
// every URL of that scheme to the slot named "open", so a test can see what would have been opened
// without starting anything.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Each URL passed to open, in the order it arrived; nothing clears it, so its count is the
    // number of opens since construction.
    QList<QUrl> qlUrls;
public slots:
    void open(const QUrl &url) { qlUrls.append(url); }
};

// Every ":/..." that a style sheet in the widget tree points at.
QStringList styleSheetImages(QWidget *pRoot)
{
    // Quoted or not; a quoted one may contain brackets.
    static const QRegularExpression s_reUrl(QStringLiteral("url\\((?:\"(:/[^\"]+)\"|(:/[^)\"]+))\\)"));
    // One entry per distinct ":/..." path found in url(...) across the whole widget tree.
    QStringList qslPaths;
    // findChildren searches recursively but leaves out the root itself, so the root's own style
    // sheet is added at the front.
    QList<QWidget *> qlpWidgets = pRoot->findChildren<QWidget *>();
    qlpWidgets.prepend(pRoot);
    for (QWidget *pWidget : qlpWidgets) {
        auto it = s_reUrl.globalMatch(pWidget->styleSheet());
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            // Only one alternative of the pattern can match, so exactly one capture group holds
            // the path: group 1 for a quoted url, group 2 for a bare one.
            qslPaths.append(match.captured(1).isEmpty() ? match.captured(2) : match.captured(1));
        }
    }
    // Many widgets share the same pictures; dropping repeats means each image is loaded once and
    // the caller's count is of distinct paths.
    qslPaths.removeDuplicates();
    return qslPaths;
}

// The window creates the history object and never deletes it, as the program
// wants; a test deletes it afterwards, since only one may exist at a time.
class ScheduleReleaser
{
public:
    // Locals are destroyed in reverse order, so a releaser declared after CwdGuard deletes the
    // history while the temporary folder is still the working directory; a window declared after
    // the releaser is destroyed before it.
    ~ScheduleReleaser()
    {
        delete g_pSchedule;
        g_pSchedule = nullptr;
    }
};

// Points the process's working directory at a folder for the guard's lifetime and puts the
// previous one back on destruction, so the Save and thumb folders that the window makes relative
// to it land in the test's temporary folder.
class CwdGuard
{
public:
    // The old path is taken in the initialiser list, before setCurrent changes it.
    explicit CwdGuard(const QString &qsPath)
        : m_qsOld(QDir::currentPath())
    {
        QDir::setCurrent(qsPath);
    }
    ~CwdGuard() { QDir::setCurrent(m_qsOld); }

private:
    QString m_qsOld;
};
} // namespace

// Building and showing the window creates the history object, the working folders, a frameless
// translucent window with a minimum size, a running refresh timer, and the title, footer and
// selection parts in their named containers.
TEST(MainWindow, FrameWorkFoldersAndParts)
{
    QTemporaryDir dir;
    CwdGuard cwd(dir.path());
    ScheduleReleaser releaser;
    // Only one history object may exist, so the test starts without one; otherwise the window's
    // own could not be told apart.
    ASSERT_EQ(g_pSchedule, nullptr);

    MainWindow window;
    window.show();

    EXPECT_NE(g_pSchedule, nullptr);
    EXPECT_TRUE(QDir(dir.filePath("Save")).exists());
    EXPECT_TRUE(QDir(dir.filePath("thumb")).exists());

    EXPECT_EQ(window.windowTitle(), QStringLiteral("Velmora索尼ARW图片恢复软件"));
    EXPECT_TRUE(window.isWindow());
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(window.windowFlags() & Qt::CustomizeWindowHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowTitleHint);
    // A resize below the minimum is clamped: asking for 400x300 leaves the window at 858x555.
    EXPECT_EQ(window.minimumSize(), QSize(858, 555));
    window.resize(400, 300);
    EXPECT_EQ(window.size(), QSize(858, 555));

    ASSERT_NE(window.mfRefreshTimer(), nullptr);
    EXPECT_TRUE(window.mfRefreshTimer()->isActive());
    EXPECT_EQ(window.mfRefreshTimer()->interval(), 50);

    // Parents are checked by object name, which is how style sheets and layouts find these
    // containers.
    EXPECT_EQ(window.mfTitleBar()->parentWidget()->objectName(), QStringLiteral("TitleWidget"));
    EXPECT_EQ(window.mfContacts()->parentWidget()->objectName(), QStringLiteral("Foot"));
    EXPECT_TRUE(window.mfContacts()->isVisible());
    EXPECT_TRUE(window.mfSelectUi()->isVisible());
    EXPECT_EQ(window.mfSelectUi()->parentWidget()->objectName(), QStringLiteral("widget"));
    // The selection page must also be registered with the wizard, not merely placed in the window.
    EXPECT_TRUE(CUiWizard::mfPages().contains(window.mfSelectUi()));
}

// The window opens at the size and place it had when it was last closed.
TEST(MainWindow, RemembersItsSize)
{
    QTemporaryDir dir;
    CwdGuard cwd(dir.path());
    ScheduleReleaser releaser;
    QRect qrClosed;
    QSize qsFresh;
    {
        MainWindow window;
        window.show();
        qsFresh = window.size();
        // The closed geometry is 150 by 80 larger than the fresh one, so a window that merely
        // opened at its default size would fail the check on the last line.
        window.setGeometry(40, 30, qsFresh.width() + 150, qsFresh.height() + 80);
        qrClosed = window.geometry();
        // The close is what stores the geometry, and it must be accepted for the size to be
        // remembered.
        EXPECT_TRUE(window.close());
    }
    // The first window's history object is deleted by hand before the second window makes its own;
    // the releaser then deletes the second one at the end.
    delete g_pSchedule;
    g_pSchedule = nullptr;
    MainWindow again;
    // The second window is never shown: the remembered geometry is already in place once
    // construction finishes.
    EXPECT_EQ(again.geometry(), qrClosed);
    EXPECT_NE(again.size(), qsFresh);
}

TEST(MainWindow, EveryStyleSheetImageExists)
{
    QTemporaryDir dir;
    CwdGuard cwd(dir.path());
    ScheduleReleaser releaser;
    MainWindow window;
    window.show();
    // The disk tree panel is only built on the first press, and its style sheets would otherwise
    // go unchecked.
    window.mfSelectUi()->findChild<QPushButton *>("SelectDisk")->click(); // builds the tree panel too
    const QStringList qslPaths = styleSheetImages(&window);
    // A lower bound on the count keeps the loop from passing when the pattern matches nothing at
    // all.
    EXPECT_GE(qslPaths.size(), 30);
    for (const QString &qsPath : qslPaths)
        EXPECT_FALSE(QImage(qsPath).isNull()) << qPrintable(qsPath);
}

TEST(Skin, NamedImagesExistAndHoverDiffers)
{
    tarnwickInstallAppearance();
    // Resource prefixes, one per image folder, which keep the table below short.
    const QString t = ":/Title/image/Title/", i = ":/Image/image/", p = ":/Templet/image/Templet/",
                  s = ":/Templet/SelectUi/image/Templet/SlectUi/", c = ":/Templet/ScanUi/image/Templet/ScanUi/",
                  g = ":/Progress/image/Progress/", f = ":/company_contacts_images/images/";
    // Pairs of a normal and its hover (or pressed) image; single names stand alone.
    const QList<QStringList> qlSets = {
        {t + "TitleBg.png"},
        {t + "Min.png", t + "MinHever.png"},
        {t + "Normal.png", t + "Normalhever.png"},
        {t + "Max.png", t + "MaxHever.png"},
        {t + "Close.png", t + "CloseHever.png"},
        {i + "ARWLog.png"},
        {i + "ARWLog.ico"},
        {i + "Close.png", i + "Closehever.png"},
        {i + "ExportBg.png"},
        {i + "ExportPro.png"},
        {i + "MergerTableBg.png"},
        {p + "HeadBg.png"},
        {p + "BodyBg.png"},
        {p + "FootB.png"},
        {p + "ScanUi/MergeHead.png"},
        {s + "SelectDisk.png", s + "SelectDiskHover.png"},
        {s + "SelectImage.png", s + "SelectImageHover.png"},
        {s + "SelectFile.png", s + "SelectFilehever.png"},
        {s + "OpenScheduleHever.png", s + "OpenSchedule.png"},
        {s + "Help.png", s + "Helphever.png"},
        {s + "BodyLeftBg.png"},
        {s + "BodyRightImage.png"},
        {s + "BodyRightImage_en.png"},
        {s + "BodyRightStartScan.png", s + "BodyRightStartScanHover.png"},
        {s + "WeAreBest.png"},
        {s + "WeAreBest(China).png"},
        {s + "TreeCheckOff.png", s + "TreeCheckOffHover.png", s + "TreeCheckOn.png", s + "TreeCheckOnHover.png"},
        {c + "Continue.png", c + "Continuehever.png"},
        {c + "Pause.png", c + "Pausehever.png"},
        {c + "Stop.png", c + "Stophever.png"},
        {c + "IsScan.png"},
        {c + "backHome.png", c + "BackhomeHover.png"},
        {c + "backHome_en.png", c + "BackhomeHover_en.png"},
        {c + "AddSample.png", c + "AddSamplehever.png"},
        {c + "Export.png", c + "ExportClick.png"},
        {c + "StartMerge.png", c + "StartMergeHever.png"},
        {c + "NothingPlay.png"},
        {c + "TableHeaderBg.png"},
        {g + "ProgerssBg.png"},
        {g + "Progress.png"},
        {g + "ProgressHighLight.png"},
        {f + "logo.png", f + "logo_hover.png", f + "logo_active.png"},
        {f + "name.png", f + "name_hover.png", f + "name_active.png"},
        {f + "name_en.png", f + "name_en_hover.png", f + "name_en_active.png"},
        {f + "phone.png", f + "phone_hover.png", f + "phone_active.png"},
        {f + "email.png", f + "email_hover.png", f + "email_active.png"},
        {f + "website.png", f + "website_hover.png", f + "website_active.png"},
        {f + "chat.png", f + "chat_hover.png", f + "chat_active.png"},
        {f + "background.png"},
        {f + "separator.png"},
    };
    // The first name of each set must load; every other name must load, have the same size as the
    // first, and differ from it in pixels, so a hover picture that is only a copy fails.
    for (const QStringList &qslSet : qlSets) {
        const QImage normal(qslSet[0]);
        ASSERT_FALSE(normal.isNull()) << qPrintable(qslSet[0]);
        for (int k = 1; k < qslSet.size(); ++k) {
            const QImage other(qslSet[k]);
            ASSERT_FALSE(other.isNull()) << qPrintable(qslSet[k]);
            EXPECT_EQ(other.size(), normal.size()) << qPrintable(qslSet[k]);
            EXPECT_NE(other, normal) << qPrintable(qslSet[k]) << " looks like its normal image";
        }
    }
    // QDirIterator counts every entry in the contacts folder; 23 is seven groups of three (logo,
    // name, name_en, phone, email, website, chat) plus background and separator, so a stray or
    // missing file changes the count.
    int i32Contacts = 0;
    for (QDirIterator it(":/company_contacts_images/images"); it.hasNext(); it.next())
        ++i32Contacts;
    EXPECT_EQ(i32Contacts, 23);
}

// After the appearance is installed, asking for the interface's font family must resolve to the
// font installed with the program, not to a substitute.
TEST(Skin, InterfaceFontResolvesToTheInstalledChineseFont)
{
    tarnwickInstallAppearance();
    const QFontInfo info(QFont(QStringLiteral("微软雅黑"), 12));
    EXPECT_EQ(info.family(), QStringLiteral("WenQuanYi Micro Hei"));
    // The family name alone is not enough; the metrics check also shows the font really has a
    // glyph for a Chinese character.
    EXPECT_TRUE(QFontMetrics(QFont(QStringLiteral("微软雅黑"))).inFont(QChar(0x7D22))); // 索
}

TEST(CompanyContacts, WebsiteAddressIsASetting)
{
    tarnwickInstallAppearance();
    UrlCatcher catcher;
    // https links now reach the catcher instead of a browser.
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    CompanyContacts contacts;

    // With the variable set, the address is read from it; after it is unset, the built-in address
    // is used; the button press then goes the same way and gives that same address a third time.
    qputenv("TARNWICK_WEBSITE", "https://photos.example.net/help");
    contacts.mfslVisitWebsite();
    qunsetenv("TARNWICK_WEBSITE");
    contacts.mfslVisitWebsite();
    contacts.findChild<QPushButton *>("ContactWebsite")->click();
    // Removed while the catcher still exists, so no handler points at it after it goes out of
    // scope.
    QDesktopServices::unsetUrlHandler("https");

    ASSERT_EQ(catcher.qlUrls.size(), 3);
    EXPECT_EQ(catcher.qlUrls[0], QUrl("https://photos.example.net/help"));
    EXPECT_EQ(catcher.qlUrls[1], QUrl(CompanyContacts::mfWebsiteAddress()));
    EXPECT_EQ(catcher.qlUrls[2], catcher.qlUrls[1]);
}

// Where the desktop has no program for an address, the button says so and
// shows the address instead of doing nothing.
TEST(CompanyContacts, WithoutADesktopHandlerTheAddressIsShown)
{
    tarnwickInstallAppearance();
    QStringList qslShown;
    // Information messages are collected instead of shown, and each is answered with Ok.
    CUiPrompt::mfSetInformationHandler([&](QWidget *, const QString &, const QString &qsText,
                                           QMessageBox::StandardButtons, QMessageBox::StandardButton) {
        qslShown.append(qsText);
        return QMessageBox::Ok;
    });
    CompanyContacts contacts;
    // The first press happens before any mailto handler is registered, which is what produces the
    // one message checked below.
    contacts.findChild<QPushButton *>("ContactEmail")->click();
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("mailto", &catcher, "open");
    // The second press has a handler, so it opens the address and shows no message; that is why
    // exactly one text and one URL are expected.
    contacts.findChild<QPushButton *>("ContactEmail")->click();
    QDesktopServices::unsetUrlHandler("mailto");
    // An empty function puts the real message box back.
    CUiPrompt::mfSetInformationHandler({});

    ASSERT_EQ(qslShown.size(), 1);
    EXPECT_TRUE(qslShown[0].contains(CompanyContacts::mfSupportEmail())) << qPrintable(qslShown[0]);
    EXPECT_TRUE(qslShown[0].contains(QString::fromUtf8("没有可以打开它的程序"))) << qPrintable(qslShown[0]);
    EXPECT_EQ(catcher.qlUrls, QList<QUrl>{QUrl("mailto:" + CompanyContacts::mfSupportEmail())});
}

#include "mainwindow_test.moc"

// The frameless window is resized from its edges and corners: each handle
// lies along its edge above the contents, shows the resize pointer, and
// (where no window manager takes the resize, as here) follows the pointer,
// never below the window's minimum size.
TEST(MainWindow, EdgesAndCornersResizeTheFramelessWindow)
{
    QTemporaryDir dir;
    CwdGuard cwd(dir.path());
    ScheduleReleaser releaser;
    MainWindow window;
    // All cases start from 1000x700 at (100,100), well above the 858x555 minimum.
    window.setGeometry(100, 100, 1000, 700);
    window.show();
    QCoreApplication::processEvents();
    QList<CWindowEdgeGrip *> qlGrips = window.findChildren<CWindowEdgeGrip *>("EdgeGrip");
    // Eight grips: one for each of the four edges and one for each of the four corners.
    ASSERT_EQ(qlGrips.size(), 8);

    struct Case
    {
        Qt::Edges edges;
        QPoint qpDrag;
        QRect qrExpected;
        Qt::CursorShape eCursor;
    };
    // Worked numbers: the right edge dragged 120 gives width 1120; the top-left corner dragged
    // (-50,-60) moves the origin to (50,40) and grows the window to 1050x760; the left edge
    // dragged 600 would leave width 400, so it stops at 858 with the right side fixed at 1099,
    // giving x = 1100 - 858 = 242.
    const QList<Case> qlCases = {
        {Qt::RightEdge, QPoint(120, 40), QRect(100, 100, 1120, 700), Qt::SizeHorCursor},
        {Qt::BottomEdge, QPoint(30, 80), QRect(100, 100, 1000, 780), Qt::SizeVerCursor},
        {Qt::LeftEdge | Qt::TopEdge, QPoint(-50, -60), QRect(50, 40, 1050, 760), Qt::SizeFDiagCursor},
        {Qt::LeftEdge, QPoint(600, 0), QRect(242, 100, 858, 700), Qt::SizeHorCursor}, // stops at the minimum
    };
    for (const Case &c : qlCases) {
        // The geometry is reset before each case, so every expected rectangle is measured from the
        // same start.
        window.setGeometry(100, 100, 1000, 700);
        QCoreApplication::processEvents();
        CWindowEdgeGrip *pGrip = nullptr;
        // A corner grip has two edges, so only an exact match picks it, not any grip sharing one
        // edge.
        for (CWindowEdgeGrip *p : qlGrips)
            if (p->mfEdges() == c.edges)
                pGrip = p;
        ASSERT_NE(pGrip, nullptr);
        EXPECT_EQ(pGrip->cursor().shape(), c.eCursor);
        EXPECT_TRUE(pGrip->isVisible());
        const QRect qrGrip = pGrip->geometry();
        // The thin side of each grip is no wider than the band.
        EXPECT_LE(std::min(qrGrip.width(), qrGrip.height()), CWindowEdgeGrips::s_i32Band);
        if (c.edges & Qt::RightEdge) {
            // A right or bottom grip must reach the last pixel of the window, or the outermost
            // column or row could not start a resize.
            EXPECT_EQ(qrGrip.right(), window.width() - 1);
        }
        if (c.edges & Qt::BottomEdge) {
            EXPECT_EQ(qrGrip.bottom(), window.height() - 1);
        }

        // Grip geometry is in parent coordinates, so the centre is mapped into the grip before the
        // press.
        const QPoint qpAt = qrGrip.center();
        QTest::mousePress(pGrip, Qt::LeftButton, Qt::NoModifier, pGrip->mapFromParent(qpAt));
        // The move is built by hand so that it carries the held left button and a global position
        // shifted by the same drag as the local one.
        QMouseEvent move(QEvent::MouseMove, pGrip->mapFromParent(qpAt) + c.qpDrag,
                         pGrip->mapToGlobal(pGrip->mapFromParent(qpAt)) + c.qpDrag, Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(pGrip, &move);
        QTest::mouseRelease(pGrip, Qt::LeftButton);
        EXPECT_EQ(window.geometry(), c.qrExpected) << int(c.edges);
    }
}

// A new scan ended between moving the history aside and storing its task
// leaves no current history, or an empty one beside its journal; the window's
// start puts the previous history back and says so.
TEST(MainWindow, StartRestoresTheHistoryAnInterruptedScanMovedAside)
{
    // Runs once with no current history and once with an empty current history beside an empty
    // journal.
    for (const bool bEmptyCurrent : {false, true}) {
        QTemporaryDir dir;
        CwdGuard cwd(dir.path());
        // A real 8192-byte image gives the stored task an item to point at.
        ASSERT_TRUE(writeFile(dir.filePath("card.img"), QByteArray(8192, 'x')));
        {
            // This scope has its own releaser, so the history used to write the task is deleted
            // before the window creates its own.
            ScheduleReleaser releaser;
            g_pSchedule = new CSchedule;
            QByteArray baPath = QFile::encodeName(dir.filePath("card.img"));
            STaskInfo sItem;
            // The item only borrows the bytes of baPath, which stays alive until after the task is
            // stored.
            sItem.pPath = baPath.data();
            sItem.i64TaskSize = 8192;
            ASSERT_TRUE(CScanHistory::mfStartNewTask({sItem}));
            // The database is closed so that its file can be renamed below.
            ASSERT_TRUE(g_pSchedule->mfCloseDatabase());
        }
        // Moving the current history to the old name is the state an interrupted scan leaves: the
        // previous history set aside and no current one.
        ASSERT_TRUE(QFile::rename(g_strNewDatabase, g_strOldDatabase));
        if (bEmptyCurrent) {
            ASSERT_TRUE(writeFile(g_strNewDatabase, QByteArray()));
            ASSERT_TRUE(writeFile(QString(g_strNewDatabase) + "-journal", QByteArray()));
        }
        QStringList qslTexts;
        CUiPrompt::mfSetInformationHandler([&](QWidget *, const QString &, const QString &qsText,
                                               QMessageBox::StandardButtons, QMessageBox::StandardButton) {
            qslTexts << qsText;
            return QMessageBox::Ok;
        });
        ScheduleReleaser releaser;
        MainWindow window;
        window.show();
        QCoreApplication::processEvents();
        // Cleared only after the event loop has run, so a message posted during start-up is still
        // caught.
        CUiPrompt::mfSetInformationHandler(nullptr);
        ASSERT_EQ(qslTexts.size(), 1) << bEmptyCurrent;
        EXPECT_TRUE(qslTexts[0].contains(CScanHistory::mfRestoredUserText())) << qslTexts[0].toStdString();
        // The old file is gone because it was moved back, the journal is gone, and the restored
        // history reads as readable.
        EXPECT_FALSE(QFile::exists(g_strOldDatabase));
        EXPECT_FALSE(QFile::exists(QString(g_strNewDatabase) + "-journal"));
        EXPECT_EQ(CScanHistory::mfCheckReadable(), CScanHistory::EState::Readable);
        // Closed before the releaser deletes the history object and the temporary folder is
        // removed.
        g_pSchedule->mfCloseDatabase();
    }
}
