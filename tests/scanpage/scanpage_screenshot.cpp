// Renders the scan page to PNG files without a display, from a real scan of
// a generated card image: during the scan, after it with a preview, with the
// merge panel beside the window, and with an export dialog over it.
//   tarnwick_scanpage_screenshot OUTPUT-FOLDER
#include "Export/progressdialog.h"
#include "Export/sprogress.h"
#include "ScanFragment/cscanfragment.h"
#include "ScanUi/mergewidegt.h"
#include "ScanUi/scanui.h"
#include "Session/crecoverysession.h"
#include "SelectUi/selectui.h"
#include "TableView/ctablemodel.h"
#include "TableView/droptableview.h"
#include "Wizard/cuiprompt.h"
#include "arwfixture.h"
#include "Wizard/datafiles.h"
#include "Wizard/uilanguage.h"
#include "main/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QToolButton>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

using namespace ArwFixture;

namespace
{
QString g_qsOut;
bool g_bOk = true;

void saveImage(const QImage &shot, const QString &qsName);

// The window with, optionally, one more top-level window drawn where the
// user would see it: beside it (a panel) or over its middle (a dialog).
void save(MainWindow &window, const QString &qsName, QWidget *pBeside = nullptr, QWidget *pOver = nullptr)
{
    QCoreApplication::processEvents();
    const QPixmap main = window.grab();
    QImage shot = main.toImage();
    if (pBeside) {
        const QPixmap side = pBeside->grab();
        const int i32Gap = 12;
        shot =
            QImage(main.width() + i32Gap + side.width(), std::max(main.height(), side.height()), QImage::Format_ARGB32);
        shot.fill(Qt::transparent);
        QPainter painter(&shot);
        painter.drawPixmap(0, 0, main);
        painter.drawPixmap(main.width() + i32Gap, 0, side);
    }
    if (pOver) {
        const QPixmap over = pOver->grab();
        QPainter painter(&shot);
        painter.drawPixmap((main.width() - over.width()) / 2, (main.height() - over.height()) / 2, over);
    }
    saveImage(shot, qsName);
}

// The window with a menu open at the place it pops up.
void saveWithMenu(MainWindow &window, const QString &qsName, QMenu *pMenu)
{
    QCoreApplication::processEvents();
    QImage shot = window.grab().toImage();
    QPainter painter(&shot);
    painter.drawPixmap(window.mapFromGlobal(pMenu->pos()), pMenu->grab());
    painter.end();
    saveImage(shot, qsName);
}

void saveImage(const QImage &shot, const QString &qsName)
{
    // English pictures are "name-en.png" beside the Chinese "name.png".
    QString qsFile = g_qsOut + "/" + qsName;
    if (CUiLanguage::mfCurrent() == CUiLanguage::English)
        qsFile.replace(QStringLiteral(".png"), QStringLiteral("-en.png"));
    const bool bOk = shot.save(qsFile);
    std::printf("%s %s\n", bOk ? "wrote" : "FAILED", qPrintable(qsFile));
    g_bOk &= bOk;
}

bool waitFor(const std::function<bool()> &fDone)
{
    return QTest::qWaitFor(fDone, 60000);
}
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    g_qsOut = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    CUiLanguage::mfInstall(&app, tarnwickTranslationsDir()); // TARNWICK_LANG=en for the English pictures
    QDir().mkpath(g_qsOut);
    QTemporaryDir workDir; // the program's Save/ and thumb/ go here
    QDir::setCurrent(workDir.path());

    // A card image: ten ARW-like files at its start, then a long stretch of
    // empty space, so that the scan is caught half-way.
    const QString qsCard = workDir.filePath("SONY_A7.img");
    CImageBuilder builder(7, Filler::NoMarkers);
    for (int i = 0; i < 10; ++i)
        builder.addArw(i * 3 * kMiB + 4096 * i + 1000, 40 + i, 2 * kMiB);
    // Whole raw files on sector boundaries, one of them cut short by a
    // stretch of other data written over its preview's second half.
    for (int i = 0; i < 4; ++i) {
        SCodedArwOptions sOptions;
        sOptions.strTaken = QString("2024:05:%1 10:%2:07").arg(6 + i, 2, 10, QChar('0')).arg(12 + 7 * i).toStdString();
        SArwFile sFile = codedArw(60 + uint32_t(i), sOptions);
        if (i == 2) {
            const int i32Half = int(sFile.i64PreviewStart + (sFile.i64PreviewEnd - sFile.i64PreviewStart) / 2);
            QByteArray baOther(int(sFile.i64PreviewEnd) - i32Half - 2, '\0');
            fillBytes(baOther.data(), baOther.size(), 0, 61, Filler::NoMarkers);
            sFile.baData.replace(i32Half, baOther.size(), baOther);
        }
        builder.addArwFile(32 * kMiB + i * 2 * kMiB, sFile, 60 + uint32_t(i));
    }
    if (!builder.writeTo(qsCard, builder.usedEnd() + kMiB))
        return 1;
    {
        QFile card(qsCard);
        if (!card.open(QIODevice::ReadWrite) || !card.resize(qint64(3) * 1024 * kMiB))
            return 1;
    }

    CUiPrompt::mfSetOpenFileNamesHandler(
        [&](QWidget *, const QString &, const QString &, const QString &) { return QStringList{qsCard}; });
    CUiPrompt::mfSetInformationHandler([](QWidget *, const QString &, const QString &, QMessageBox::StandardButtons,
                                          QMessageBox::StandardButton) { return QMessageBox::Yes; });

    MainWindow window;
    window.mfRefreshTimer()->stop(); // ticks are driven below
    window.show();
    window.mfSelectUi()->findChild<QPushButton *>("SelectFile")->click();
    ScanUi *pPage = window.mfScanUi();
    CScanFragment *pEngine = pPage->mfScanFragment();
    CTableModel *pModel = pPage->mfTableModel();

    // During the scan, once the files at the start have been found: the
    // engine goes on while the page is drawn.
    if (!waitFor([&] { return pModel->mfRecordCount() >= 14 || pEngine->mfGetState() == 0; }))
        return 1;
    pPage->slotUpdataUi();
    pModel->slotUpdate();
    save(window, "scan-running.png");

    // Stopped part-way: the bar and the status say where, and ▶ goes on.
    pPage->findChild<QPushButton *>("Stop")->click();
    if (!waitFor([&] { return pPage->mfScanState() == ScanUi::EScanState::Stopped; }))
        return 1;
    save(window, "scan-stopped.png");
    pPage->findChild<QPushButton *>("Start")->click();

    // After the scan, with one fragment previewed.
    if (!waitFor([&] { return pPage->mfScanState() == ScanUi::EScanState::Finished; }))
        return 1;
    do
        pPage->slotUpdataUi();
    while (g_i64UpdateTick % CRecoverySession::RESUME_POINT_TICKS != 0);
    DropTableView *pView = pPage->mfTableView();
    QSortFilterProxyModel *pSort = pPage->mfSortModel();
    pView->selectionModel()->select(pSort->index(3, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    emit pView->doubleClicked(pSort->index(3, 1));
    if (!waitFor([&] { return pPage->findChild<QWidget *>("PlayWin")->isVisible(); }))
        return 1;
    save(window, "scan-finished.png");

    // The table's further columns, newest photo first: the time taken and
    // the camera from the raw files' own tags.
    // The table is given most of the width, as a user would drag it.
    QSplitter *pSplitter = pPage->findChild<QSplitter *>("TableSplitter");
    const QList<int> qlSizes = pSplitter->sizes();
    pSplitter->setSizes({qlSizes.value(0) + qlSizes.value(1) - 170, 170});
    pView->sortByColumn(CTableModel::TakenColumn, Qt::DescendingOrder);
    pView->scrollToTop();
    QCoreApplication::processEvents();
    pView->horizontalScrollBar()->setValue(pView->horizontalScrollBar()->maximum());
    save(window, "scan-columns.png");
    pView->horizontalScrollBar()->setValue(0);
    pSplitter->setSizes(qlSizes);
    pView->horizontalHeader()->setSortIndicator(-1, Qt::DescendingOrder);
    pSort->sort(-1);

    // The export modes for a selection, from the menu beside "导出".
    // The finds of the whole raw files (the last ones), one of them damaged.
    pView->selectionModel()->clearSelection();
    const int i32Rows = pSort->rowCount();
    for (int i32Row = std::max(0, i32Rows - 8); i32Row < i32Rows; ++i32Row)
        pView->selectionModel()->select(pSort->index(i32Row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    pView->scrollToBottom();
    QToolButton *pExportAs = pPage->mfExportAsButton();
    QMenu *pMenu = pExportAs->menu();
    pPage->mfFillExportMenu(pMenu, false);
    // Where it opens on a screen with no room below the window's bottom row.
    pMenu->popup(pExportAs->mapToGlobal(QPoint(0, -pMenu->sizeHint().height())));
    QTest::qWait(100);
    saveWithMenu(window, "scan-export-as.png", pMenu);
    pMenu->hide();

    // The merge panel with three fragments in its list, one listed twice.
    pPage->findChild<QPushButton *>("OpenMerge")->click();
    MergeWidegt *pMerge = pPage->mfMergeWidegt();
    QList<SShowInfo> qlMerge;
    for (int i32Row : {5, 3, 7, 3})
        qlMerge.append(pModel->mfShowInfo(pSort->mapToSource(pSort->index(i32Row, 0)).row()));
    pMerge->m_pTableModel->mfAddShowInfoList(qlMerge);
    save(window, "scan-merge-panel.png", pMerge);
    pMerge->findChild<QPushButton *>("Close")->click();

    // An export dialog part-way through.
    auto *pDialog = new ProgressDialog;
    SProgress sProgress;
    sProgress.dProgress = 0.62;
    pDialog->slotShowProgress(sProgress);
    save(window, "scan-export.png", nullptr, pDialog);
    delete pDialog;

    // The one question an export asks when names in the folder are taken.
    auto text = [](const char *pChinese) { return QCoreApplication::translate("ScanUi", pChinese); };
    QMessageBox question(
        QMessageBox::Question, text("导出"),
        text("文件夹中已有 %1 个同名文件，其中 %2 个内容不同（%3%4）。\n内容相同的直接算作已导出；内容不同的怎么处理？")
            .arg(3)
            .arg(2)
            .arg(QStringLiteral("000003.ARW") + text("、") + QStringLiteral("000007.ARW"))
            .arg(QString()),
        QMessageBox::NoButton, &window);
    for (const char *pChoice : {"替换", "跳过", "保留两者", "取消"})
        question.addButton(text(pChoice), QMessageBox::AcceptRole);
    // Shown, a message box lays its text out as the user sees it.
    question.show();
    QCoreApplication::processEvents();
    save(window, "scan-export-question.png", nullptr, &question);

    // A scan that finds nothing says so, with what to try instead.
    const QString qsEmpty = workDir.filePath("blank.img");
    CImageBuilder blank(9, Filler::NoMarkers);
    if (!blank.writeTo(qsEmpty, 8 * kMiB))
        return 1;
    CUiPrompt::mfSetOpenFileNamesHandler(
        [&](QWidget *, const QString &, const QString &, const QString &) { return QStringList{qsEmpty}; });
    pPage->findChild<QPushButton *>("pushButton")->click();
    window.mfSelectUi()->findChild<QPushButton *>("SelectFile")->click();
    if (!waitFor([&] { return pPage->mfScanState() == ScanUi::EScanState::Finished; }))
        return 1;
    save(window, "scan-empty.png");
    return g_bOk ? 0 : 1;
}
