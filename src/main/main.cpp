#include "Export/sprogress.h"
#include "ScanFragment/scanrecords.h"
#include "main/appearance.h"
#include "main/mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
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
