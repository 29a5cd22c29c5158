// Renders the main window with the selection page to PNG files, without a
// display: the start picture, a disk tree, and the page without disk rights.
//   tarnwick_screenshot OUTPUT-FOLDER
#include "SelectUi/selectui.h"
#include "fakediskqueries.h"
#include "Wizard/datafiles.h"
#include "Wizard/uilanguage.h"
#include "main/appearance.h"
#include "main/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>

namespace
{
bool save(MainWindow &window, const QString &qsFile)
{
    QCoreApplication::processEvents();
    // English pictures are "name-en.png" beside the Chinese "name.png".
    QString qsName = qsFile;
    if (CUiLanguage::mfCurrent() == CUiLanguage::English)
        qsName.replace(QStringLiteral(".png"), QStringLiteral("-en.png"));
    const bool bOk = window.grab().save(qsName);
    std::printf("%s %s\n", bOk ? "wrote" : "FAILED", qPrintable(qsName));
    return bOk;
}

// A photographer's machine: system disk, data disk and a card in a reader.
std::shared_ptr<FakeQueries> sampleMachine()
{
    auto pQueries = std::make_shared<FakeQueries>();
    // Volume labels as a user of that language would name them.
    const bool bEnglish = CUiLanguage::mfCurrent() == CUiLanguage::English;
    pQueries->addDisk(0, 500107862016, false);
    pQueries->addDisk(1, 2000398934016, false);
    pQueries->addDisk(2, 63864569856, true);
    pQueries->addVolume("nvme0n1p1", 0, std::string("EFI"), 536870912, 500170752);
    pQueries->addVolume("nvme0n1p2", 0, std::string(bEnglish ? "System" : "系统"), 499570991104, 210453397504);
    pQueries->addVolume("sda1", 1, std::string("Photos Archive"), 2000396836864, 812345678848);
    pQueries->addVolume("sdb1", 2, std::string("SONY_A7"), 63862472704, 0);
    pQueries->addVolume("dm-0", 7, std::string(bEnglish ? "Encrypted" : "加密卷"), 107374182400, 53687091200);
    return pQueries;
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
    const QString qsOut = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(qsOut);
    QTemporaryDir workDir; // the program's Save/ and thumb/ go here
    QDir::setCurrent(workDir.path());
    tarnwickInstallAppearance();
    CUiLanguage::mfInstall(&app, tarnwickTranslationsDir()); // TARNWICK_LANG=en for the English pictures

    MainWindow window;
    window.show();
    bool bOk = save(window, qsOut + "/selection-start.png");

    window.mfSelectUi()->mfEnumerator()->mfSetQueries(sampleMachine());
    window.mfSelectUi()->findChild<QPushButton *>("SelectDisk")->click();
    QTreeWidget *pTree = window.mfSelectUi()->mfDiskTree();
    pTree->topLevelItem(2)->child(0)->setCheckState(0, Qt::Checked);
    bOk &= save(window, qsOut + "/selection-disks.png");

    window.mfSelectUi()->mfEnumerator()->mfSetQueries(std::make_shared<FakeQueries>());
    window.mfSelectUi()->findChild<QPushButton *>("SelectDisk")->click();
    bOk &= save(window, qsOut + "/selection-no-disks.png");
    return bOk ? 0 : 1;
}
