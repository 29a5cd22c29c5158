#include "Export/sprogress.h"
#include "ScanFragment/scanrecords.h"
#include "main/appearance.h"
#include "main/mainwindow.h"

#include <QApplication>
#include <csignal>

int main(int argc, char *argv[])
{
    // An export past the file-size limit must fail its write and be reported
    // as not exported, not end the program in the middle of a file.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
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
