// Runs the real main window on a real X server with a window manager and
// reports, one "name value" line each, where its windows end up: the merge
// panel beside the window as it moves and is minimised, a resize from the
// frameless window's edge, a message box over the window, the export box
// above it. realwindow_test starts the server and reads the lines.

#include "Export/progressdialog.h"
#include "Save/cschedule_video.h"
#include "ScanUi/mergewidegt.h"
#include "ScanUi/scanui.h"
#include "SelectUi/selectui.h"
#include "Wizard/cuiprompt.h"
#include "main/mainwindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace
{
void report(const char *pName, const QString &qsValue)
{
    std::printf("%s %s\n", pName, qPrintable(qsValue));
    std::fflush(stdout);
}

QString rect(const QRect &qr)
{
    return QString("%1,%2,%3,%4").arg(qr.x()).arg(qr.y()).arg(qr.width()).arg(qr.height());
}

void settle(int i32Ms = 400)
{
    QTest::qWait(i32Ms);
}

bool xdotool(const QStringList &qslArgs)
{
    return QProcess::execute("xdotool", qslArgs) == 0;
}

// The X window ids from the bottom of the stack to the top, as the window
// manager keeps them.
QStringList stacking()
{
    QProcess xprop;
    xprop.start("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
    xprop.waitForFinished(5000);
    const QString qsOut = QString::fromLatin1(xprop.readAllStandardOutput());
    QStringList qsl;
    for (const QString &qs : qsOut.section('#', 1).split(',', Qt::SkipEmptyParts))
        qsl << QString::number(qs.trimmed().toULongLong(nullptr, 16));
    return qsl;
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QScreen *pScreen = QGuiApplication::primaryScreen();
    report("screen", rect(pScreen->availableGeometry()));

    MainWindow window;
    window.mfRefreshTimer()->stop();
    window.resize(900, 640);
    window.move(60, 40);
    window.show();
    settle(800);
    report("window", rect(window.frameGeometry()));

    ScanUi *pPage = window.mfScanUi();
    MergeWidegt *pPanel = pPage->mfMergeWidegt();
    pPage->mfShowMergePanel();
    settle();
    report("panel", rect(pPanel->frameGeometry()));
    report("controls",
           rect(QRect(window.mapToGlobal(QPoint(0, 0)), QSize(window.width(), MergeWidegt::s_i32ControlsHeight))));

    window.move(160, 90);
    settle(800);
    report("window_moved", rect(window.frameGeometry()));
    report("panel_moved", rect(pPanel->frameGeometry()));

    window.showMinimized();
    settle(800);
    report("panel_visible_minimised", pPanel->isVisible() ? "1" : "0");
    window.showNormal();
    window.activateWindow();
    settle(800);
    report("panel_visible_restored", pPanel->isVisible() ? "1" : "0");
    pPanel->hide();

    // A press on the right edge, dragged 120 pixels to the right.
    const QRect qrBefore = window.frameGeometry();
    const QPoint qpEdge = window.mapToGlobal(QPoint(window.width() - 2, window.height() / 2));
    xdotool({"mousemove", QString::number(qpEdge.x()), QString::number(qpEdge.y())});
    settle(200);
    xdotool({"mousedown", "1"});
    settle(200);
    xdotool({"mousemove", QString::number(qpEdge.x() + 60), QString::number(qpEdge.y())});
    settle(200);
    xdotool({"mousemove", QString::number(qpEdge.x() + 120), QString::number(qpEdge.y())});
    settle(300);
    xdotool({"mouseup", "1"});
    settle(800);
    report("resize_before", rect(qrBefore));
    report("resize_after", rect(window.frameGeometry()));
    pPage->mfShowMergePanel();
    settle();
    report("panel_after_resize", rect(pPanel->frameGeometry()));
    report("controls_after_resize",
           rect(QRect(window.frameGeometry().topLeft(),
                      QSize(window.frameGeometry().width(), MergeWidegt::s_i32ControlsHeight))));
    pPanel->hide();

    // Maximised, with no room beside the window, the panel goes over it but
    // leaves the button that opens it uncovered: open while the window grows,
    // and opened again afterwards.
    window.mfSelectUi()->hide();
    pPage->show();
    pPage->mfShowMergePanel();
    settle();
    window.showMaximized();
    settle(1000);
    QWidget *pOpenMerge = pPage->findChild<QWidget *>("OpenMerge");
    const auto openMergeRect = [&] { return rect(QRect(pOpenMerge->mapToGlobal(QPoint(0, 0)), pOpenMerge->size())); };
    report("window_maximised", rect(window.frameGeometry()));
    report("panel_maximised", rect(pPanel->frameGeometry()));
    report("openmerge_maximised", openMergeRect());
    // Where a panel first opened on the full window would go: against the
    // screen's right edge, below the scan controls.
    pPanel->move(window.frameGeometry().right() + 1 - pPanel->frameGeometry().width(),
                 window.frameGeometry().top() + MergeWidegt::s_i32ControlsHeight);
    settle();
    pPanel->hide();
    pPage->mfShowMergePanel();
    settle();
    report("panel_maximised_again", rect(pPanel->frameGeometry()));
    report("openmerge_maximised_again", openMergeRect());
    pPanel->hide();
    window.showNormal();
    settle(800);

    // A message asked without a parent opens over the window.
    window.activateWindow();
    settle();
    QRect qrBox;
    QTimer::singleShot(600, [&] {
        for (QWidget *pWidget : QApplication::topLevelWidgets())
            if (auto *pBox = qobject_cast<QMessageBox *>(pWidget); pBox && pBox->isVisible()) {
                qrBox = pBox->frameGeometry();
                pBox->done(QMessageBox::Ok);
            }
    });
    CUiPrompt::mfInformation(nullptr, "提示 ", "centred?", QMessageBox::Ok);
    report("window_now", rect(window.frameGeometry()));
    report("messagebox", rect(qrBox));

    // The export box stays above the window when the window is clicked.
    auto *pDialog = new ProgressDialog(&window);
    settle(600);
    const QPoint qpInside = window.mapToGlobal(QPoint(window.width() / 2, window.height() - 40));
    xdotool({"mousemove", QString::number(qpInside.x()), QString::number(qpInside.y())});
    xdotool({"click", "1"});
    settle(600);
    const QStringList qslStack = stacking();
    report("stack_window", QString::number(qslStack.indexOf(QString::number(window.winId()))));
    report("stack_export", QString::number(qslStack.indexOf(QString::number(pDialog->winId()))));
    report("export_visible", pDialog->isVisible() ? "1" : "0");

    if (argc > 1) {
        // A picture of the whole screen for the documentation.
        pPage->mfShowMergePanel();
        settle(600);
        pScreen->grabWindow(0).save(QString::fromLocal8Bit(argv[1]));
    }
    delete pDialog;
    delete g_pSchedule;
    g_pSchedule = nullptr;
    report("done", "1");
    return 0;
}
