#include "Export/sprogress.h"
#include "ScanFragment/scanrecords.h"
#include "Wizard/datafiles.h"
#include "Wizard/uilanguage.h"
#include "main/appearance.h"
#include "main/mainwindow.h"

#include "tarnwickversion.h"

#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    // Answered before any window or display is needed.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tarnwick %s\n%s", TARNWICK_VERSION, TARNWICK_LICENCE_NOTICE);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: tarnwick [--version | --help]\n"
                        "Starts the desktop program that finds and recovers the pictures of Sony ARW\n"
                        "files on disks, memory cards and disk images. It keeps its scan history\n"
                        "(Save/) and thumbnails (thumb/) in the folder it is started in; the\n"
                        "installed 'tarnwick' command starts it in ~/.local/share/tarnwick.\n"
                        "See tarnwick(1), tarnwick-cli(1) and the manual behind the ? button.\n");
            return 0;
        }
    }
    // An export past the file-size limit must fail its write and be reported
    // as not exported, not end the program in the middle of a file.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    CUiLanguage::mfInstall(&app, tarnwickTranslationsDir());
    tarnwickInstallAppearance();
    MainWindow window;
    // Types that travel through queued connections between the worker
    // threads and the window.
    qRegisterMetaType<SProgress>("SProgress");
    qRegisterMetaType<long>("long int");
    qRegisterMetaType<long long>("long long int");
    qRegisterMetaType<SShowInfo>("SShowInfo");
    qRegisterMetaType<unsigned long>("DWORD");
    window.show();
    return app.exec();
}
