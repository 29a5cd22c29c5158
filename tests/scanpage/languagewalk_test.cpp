// Every page, panel and dialog of the program in one interface language
// (built twice: TARNWICK_TEST_LANGUAGE "en" and "zh"): no text is cut off,
// and in English no text anywhere is still Chinese.
#include "scanpagefixture.h"

#include "SelectUi/selectui.h"
#include "TableView/ctablemodel.h"
#include "TableView/droptableview.h"
#include "ScanUi/mergewidegt.h"
#include "ScanUi/scanui.h"
#include "Wizard/titlebg.h"
#include "fakediskqueries.h"
#include "Wizard/datafiles.h"
#include "Wizard/uilanguage.h"
#include "main/mainwindow.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QUrl>
#include <gtest/gtest.h>

namespace
{
// True only when the build sets TARNWICK_TEST_LANGUAGE to exactly "en"; any other value, such as
// "zh", runs the Chinese expectations.
const bool g_bEnglish = QByteArray(TARNWICK_TEST_LANGUAGE) == "en";

// The language is chosen once, before any window exists, as main does.
class LanguageEnvironment : public ::testing::Environment
{
public:
    // gtest runs this once before the first test, so the language is installed before the fixture
    // builds any window.
    void SetUp() override
    {
        // The variable is set only around the install call, so nothing created later reads it.
        qputenv("TARNWICK_LANG", TARNWICK_TEST_LANGUAGE);
        // The returned language is kept so the test can assert that the build's language was
        // actually chosen.
        m_eLanguage = CUiLanguage::mfInstall(qApp, QStringLiteral(TARNWICK_TEST_TRANSLATIONS));
        qunsetenv("TARNWICK_LANG");
    }
    // Stays Chinese if SetUp never ran.
    CUiLanguage::ELanguage m_eLanguage = CUiLanguage::Chinese;
};
// gtest takes ownership of the environment and returns the same pointer, so the cast back is exact
// and the pointer stays valid for every test.
LanguageEnvironment *const g_pLanguage =
    static_cast<LanguageEnvironment *>(::testing::AddGlobalTestEnvironment(new LanguageEnvironment));

// One character in any of the three code point ranges is enough for the whole text to count as
// Chinese.
bool hasChinese(const QString &qsText)
{
    static const QRegularExpression s_reHan(
        QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    return qsText.contains(s_reHan);
}

// Class and object name joined by '#', e.g. "QLabel#Title"; an unnamed widget gives "QLabel#".
QString nameOf(const QWidget *pWidget)
{
    return QString::fromLatin1(pWidget->metaObject()->className()) + QLatin1Char('#') + pWidget->objectName();
}

// The window and everything in it.
QList<QWidget *> widgetsOf(QWidget *pRoot)
{
    // findChildren searches recursively; the root is prepended so its own tooltip and window title
    // are checked too.
    QList<QWidget *> qlpWidgets = pRoot->findChildren<QWidget *>();
    qlpWidgets.prepend(pRoot);
    return qlpWidgets;
}

// isVisible is true only when the widget and all its ancestors are shown, so pages hidden in a
// stack are skipped.
QList<QWidget *> shownWidgets(QWidget *pRoot)
{
    QList<QWidget *> qlpShown;
    for (QWidget *pWidget : widgetsOf(pRoot))
        if (pWidget->isVisible())
            qlpShown.append(pWidget);
    return qlpShown;
}

// Every text a user can read in the widget tree: labels, buttons, tooltips,
// window titles, tree and table headers and cells.
QStringList textsOf(QWidget *pRoot)
{
    // Each entry is "name: text", so a failure says which widget holds the text.
    QStringList qsl;
    for (QWidget *pWidget : widgetsOf(pRoot)) {
        const QString qsName = nameOf(pWidget);
        auto add = [&](const QString &qsText) {
            if (!qsText.isEmpty())
                qsl.append(qsName + QStringLiteral(": ") + qsText);
        };
        add(pWidget->toolTip());
        // Only top-level windows show a title, so child widgets' titles are ignored.
        if (pWidget->isWindow())
            add(pWidget->windowTitle());
        if (auto *pLabel = qobject_cast<QLabel *>(pWidget))
            add(pLabel->text());
        if (auto *pButton = qobject_cast<QAbstractButton *>(pWidget))
            add(pButton->text());
        if (auto *pLine = qobject_cast<QLineEdit *>(pWidget))
            add(pLine->placeholderText());
        // QTreeWidget is itself an item view, so it is tested first and the else-if keeps its
        // texts from being added twice.
        if (auto *pTree = qobject_cast<QTreeWidget *>(pWidget)) {
            for (int c = 0; c < pTree->columnCount(); ++c)
                add(pTree->headerItem()->text(c));
            for (QTreeWidgetItemIterator it(pTree); *it; ++it)
                for (int c = 0; c < pTree->columnCount(); ++c)
                    add((*it)->text(c));
        } else if (auto *pView = qobject_cast<QAbstractItemView *>(pWidget)) {
            // A view without a model adds nothing.
            if (QAbstractItemModel *pModel = pView->model()) {
                for (int c = 0; c < pModel->columnCount(); ++c) {
                    add(pModel->headerData(c, Qt::Horizontal).toString());
                    // At most the first 20 rows of each column are read, which bounds the cost on
                    // large tables.
                    for (int r = 0; r < std::min(pModel->rowCount(), 20); ++r)
                        add(pModel->index(r, c).data().toString());
                }
            }
        }
    }
    return qsl;
}

// Removes the "name: " prefix before testing, so Latin class and object names never hide or cause
// a match; everything after the first ": " is tested.
QStringList chineseIn(QWidget *pRoot)
{
    QStringList qsl;
    for (const QString &qsText : textsOf(pRoot))
        if (hasChinese(qsText.section(QStringLiteral(": "), 1)))
            qsl.append(qsText);
    return qsl;
}

// Shown labels and buttons narrower than their text needs, and header
// sections narrower than their title.
QStringList cutOffIn(QWidget *pRoot)
{
    QStringList qsl;
    for (QWidget *pWidget : shownWidgets(pRoot)) {
        const QString qsName = nameOf(pWidget);
        if (auto *pLabel = qobject_cast<QLabel *>(pWidget)) {
            if (!pLabel->text().isEmpty()) { // a label showing a picture has no text
                const QSize size = pLabel->size();
                // A wrapping label may be as wide as it is and needs only the height its text
                // takes at that width; otherwise both dimensions must reach sizeHint. E.g. a
                // 100x20 label with a hint of 120x20 is reported as "100x20 of 120x20".
                const QSize need = pLabel->wordWrap() ? QSize(pLabel->width(), pLabel->heightForWidth(pLabel->width()))
                                                      : pLabel->sizeHint();
                if (size.width() < need.width() || size.height() < need.height())
                    qsl.append(QStringLiteral("%1 \"%2\": %3x%4 of %5x%6")
                                   .arg(qsName, pLabel->text())
                                   .arg(size.width())
                                   .arg(size.height())
                                   .arg(need.width())
                                   .arg(need.height()));
            }
        } else if (auto *pButton = qobject_cast<QPushButton *>(pWidget)) {
            // Only width is checked for buttons.
            if (!pButton->text().isEmpty() && pButton->width() < pButton->sizeHint().width())
                qsl.append(QStringLiteral("%1 \"%2\": %3 of %4 wide")
                               .arg(qsName, pButton->text())
                               .arg(pButton->width())
                               .arg(pButton->sizeHint().width()));
        } else if (auto *pHeader = qobject_cast<QHeaderView *>(pWidget)) {
            QAbstractItemModel *pModel = pHeader->model();
            // A header without a model checks no sections; hidden sections are skipped because
            // their size is not shown.
            for (int i = 0; pModel && i < pHeader->count(); ++i) {
                if (pHeader->isSectionHidden(i))
                    continue;
                const QString qsTitle = pModel->headerData(i, pHeader->orientation()).toString();
                // Eight pixels beyond the title's advance leave room for the section's margins; a
                // 60-pixel title needs a section of at least 68.
                const int i32Need = pHeader->fontMetrics().horizontalAdvance(qsTitle) + 8;
                if (!qsTitle.isEmpty() && pHeader->sectionSize(i) < i32Need)
                    qsl.append(QStringLiteral("%1 section \"%2\": %3 of %4 wide")
                                   .arg(qsName, qsTitle)
                                   .arg(pHeader->sectionSize(i))
                                   .arg(i32Need));
            }
        }
    }
    return qsl;
}

// Shown pictures with Chinese words drawn in (those with an English
// "_en.png" beside them) that a widget's style sheet still uses.
QStringList chinesePicturesIn(QWidget *pRoot)
{
    // Captures the path before ".png", e.g. "url(:/img/start.png)" gives ":/img/start", then looks
    // for ":/img/start_en.png"; pictures without such a file are not reported.
    static const QRegularExpression s_reUrl(QStringLiteral("url\\(([^)]+)\\.png\\)"));
    QStringList qsl;
    for (QWidget *pWidget : shownWidgets(pRoot)) {
        for (auto it = s_reUrl.globalMatch(pWidget->styleSheet()); it.hasNext();) {
            const QString qsBase = it.next().captured(1);
            if (QFile::exists(qsBase + QStringLiteral("_en.png")))
                qsl.append(nameOf(pWidget) + QStringLiteral(": ") + qsBase + QStringLiteral(".png"));
        }
    }
    return qsl;
}

// Catches what the help button asks the desktop to open.
class CUrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> qlUrls;
public slots:
    // The slot's name is the one passed to setUrlHandler, so QDesktopServices calls it with each
    // URL instead of opening it.
    void open(const QUrl &url) { qlUrls.append(url); }
};

class LanguageWalk : public ScanPageTest
{
protected:
    // Checks one state of one window; pWhat names it in failures.
    void check(QWidget *pRoot, const char *pWhat)
    {
        // Pending events are handled first so the sizes and texts read below reflect the state
        // just reached.
        QCoreApplication::processEvents();
        // TARNWICK_WALK_SHOTS=folder keeps a picture of every state looked at.
        const QString qsShots = qEnvironmentVariable("TARNWICK_WALK_SHOTS");
        // Without the variable no pictures are saved; with it, e.g. "en" and "first page" give
        // "<folder>/en-first-page.png".
        if (!qsShots.isEmpty())
            pRoot->grab().save(
                QStringLiteral("%1/%2-%3.png")
                    .arg(qsShots, QStringLiteral(TARNWICK_TEST_LANGUAGE), QString(pWhat).replace(' ', '-')));
        // Chinese texts and pictures are failures only in the English build; cut-off text is
        // checked in both languages.
        if (g_bEnglish) {
            const QStringList qslChinese = chineseIn(pRoot);
            EXPECT_TRUE(qslChinese.isEmpty()) << pWhat << ", still Chinese:\n" << qPrintable(qslChinese.join('\n'));
            const QStringList qslPictures = chinesePicturesIn(pRoot);
            EXPECT_TRUE(qslPictures.isEmpty()) << pWhat << ", pictures with Chinese words:\n"
                                               << qPrintable(qslPictures.join('\n'));
        }
        const QStringList qslCut = cutOffIn(pRoot);
        EXPECT_TRUE(qslCut.isEmpty()) << pWhat << ", cut off:\n" << qPrintable(qslCut.join('\n'));
    }
    void checkPrompts()
    {
        if (!g_bEnglish)
            return;
        // Runs over every prompt, choice and chooser caption gathered during the whole walk, so it
        // belongs after the last dialog.
        for (const QString &qsText : m_qslPrompts + m_qslChoices + m_qslChooserCaptions)
            EXPECT_FALSE(hasChinese(qsText)) << qPrintable(qsText);
    }
};
} // namespace

TEST_F(LanguageWalk, EveryPageAndDialog)
{
    // If the installed language differs from the build's, every later expectation would test the
    // wrong language, so the test stops here.
    ASSERT_EQ(g_pLanguage->m_eLanguage, g_bEnglish ? CUiLanguage::English : CUiLanguage::Chinese);
    m_pWindow->show();
    check(m_pWindow.get(), "first page");

    // The help button opens the manual written in the interface's language.
    {
        CUrlCatcher catcher;
        // The handler is installed only around the click and removed before any assertion can end
        // the block early.
        QDesktopServices::setUrlHandler("file", &catcher, "open");
        selection()->findChild<QPushButton *>("Help")->click();
        QDesktopServices::unsetUrlHandler("file");
        // Exactly one URL must be caught, and it must name a readable local file.
        ASSERT_EQ(catcher.qlUrls.size(), 1);
        QFile manual(catcher.qlUrls[0].toLocalFile());
        ASSERT_TRUE(manual.open(QIODevice::ReadOnly)) << qPrintable(manual.fileName());
        EXPECT_TRUE(manual.readAll().contains(g_bEnglish ? "<html lang=\"en\">" : "<html lang=\"zh-CN\">"))
            << qPrintable(manual.fileName());
    }

    // The disk tree with every kind of row, then the hint without disks.
    auto pQueries = std::make_shared<FakeQueries>();
    pQueries->addDisk(0, 500107862016, false);
    pQueries->addDisk(2, 31914983424, true);
    pQueries->addVolume("sda1", 0, std::string("System"), 104857600, 52428800);
    pQueries->addVolume("sdc1", 2, std::string(""), 31913934848, 0);
    pQueries->addVolume("sdx1", 9, std::string("Lost"), 8388608, 4096);
    // The tree is refilled from these fake queries when SelectDisk is clicked.
    selection()->mfEnumerator()->mfSetQueries(pQueries);
    selection()->findChild<QPushButton *>("SelectDisk")->click();
    check(m_pWindow.get(), "disk tree");
    // Empty queries make the same click produce the state with no disks.
    selection()->mfEnumerator()->mfSetQueries(std::make_shared<FakeQueries>());
    selection()->findChild<QPushButton *>("SelectDisk")->click();
    check(m_pWindow.get(), "no disk hint");

    // Messages of the first page: no history yet, and the close question.
    selection()->findChild<QPushButton *>("SelectSaveFile")->click();
    // The close question is answered No and the answer set back to Yes right after the click.
    m_eAnswer = QMessageBox::No;
    m_pWindow->findChild<TitleBg *>()->findChild<QPushButton *>("Close")->click();
    m_eAnswer = QMessageBox::Yes;
    // At least two prompts: the no-history message and the close question.
    EXPECT_GE(m_qslPrompts.size(), 2);

    // A finished scan with finds.
    const SImageFile image = makeImage("card.img", {64 * 1024, 3 * ArwFixture::kMiB}, 11, 6 * ArwFixture::kMiB);
    pickFiles({image.qsPath});
    // The checks below need the scan's finds, so a scan that never ends stops the test.
    ASSERT_TRUE(waitScanOver());
    // Refreshes the page so the finished scan's rows are shown before checking.
    page()->slotUpdataUi();
    check(m_pWindow.get(), "finished scan");
    // The longest states a row can say fit the state column as it opens.
    {
        DropTableView *pView = page()->mfTableView();
        // Uses the same eight-pixel margin as cutOffIn, applied to the widest state texts a row
        // can show.
        for (const QString &qsState : {CTableModel::mfLostPhotoText(1), CTableModel::mfStateText(1, true, true)})
            EXPECT_GE(pView->columnWidth(3), pView->fontMetrics().horizontalAdvance(qsState) + 8)
                << qPrintable(qsState);
    }

    // The merge panel, an export with its closing message, the way home.
    page()->mfShowMergePanel();
    check(page()->mfMergeWidegt(), "merge panel");
    {
        // Collects the texts of message boxes raised within this block.
        MessageBoxAnswerer answerer;
        selectRows({0});
        m_qsFolderAnswer = m_pWork->file("out");
        // The folder must exist before the export is started.
        QDir().mkpath(m_qsFolderAnswer);
        page()->findChild<QPushButton *>("Exprot")->click();
        ASSERT_TRUE(waitExportsGone());
        for (const QString &qsText : answerer.qslTexts)
            EXPECT_FALSE(g_bEnglish && hasChinese(qsText)) << qPrintable(qsText);
    }
    {
        // Exported again over one identical file and one that differs: the
        // question counts both, in the interface's language.
        selectRows({0, 1});
        // The first export of one row must have left exactly one file behind.
        const QStringList qslNames = QDir(m_qsFolderAnswer).entryList(QDir::Files);
        ASSERT_EQ(qslNames.size(), 1);
        const long lSecond = displayedIds().at(1);
        // Names the file from the second row's id, zero-padded to six digits (id 42 gives
        // "000042.ARW"), so the next export meets one identical file and one that differs.
        ASSERT_TRUE(writeFile(QString::asprintf("%s/%06ld.ARW", qPrintable(m_qsFolderAnswer), lSecond), "other bytes"));
        m_qslChoices.clear();
        m_i32ChoiceAnswer = 3;
        page()->findChild<QPushButton *>("Exprot")->click();
        // Exactly one choice question must be asked for both clashes together.
        ASSERT_EQ(m_qslChoices.size(), 1);
        const QString qsExpected = g_bEnglish
                                       ? QStringLiteral("already holds 2 file(s) of the same name; 1 of them differ")
                                       : QString::fromUtf8("已有 2 个同名文件，其中 1 个内容不同");
        EXPECT_TRUE(m_qslChoices[0].contains(qsExpected)) << qPrintable(m_qslChoices[0]);
    }
    m_eAnswer = QMessageBox::No;
    page()->findChild<QPushButton *>("pushButton")->click();
    // Runs last, once every prompt of the walk has been collected.
    checkPrompts();
}

#include "languagewalk_test.moc"
