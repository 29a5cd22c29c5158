// The desktop program's windows on a real X server with a window manager
// (Xvfb and openbox): the checks a platform without a window manager cannot
// make. Skipped where either is missing.

#include "testsupport.h"

#include <QMap>
#include <cstdlib>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace
{
QRect parseRect(const QString &qs)
{
    const QStringList ql = qs.split(',');
    return ql.size() == 4 ? QRect(ql[0].toInt(), ql[1].toInt(), ql[2].toInt(), ql[3].toInt()) : QRect();
}

class RealWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *pTool : {"Xvfb", "openbox", "xdotool", "xprop"})
            if (QStandardPaths::findExecutable(pTool).isEmpty())
                GTEST_SKIP() << pTool << " is not installed";
        // A display number of its own, free of any other test's.
        m_qsDisplay = QString(":%1").arg(70 + ::getpid() % 200);
        m_xvfb.start("Xvfb", {m_qsDisplay, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
        ASSERT_TRUE(m_xvfb.waitForStarted(10000));
        QThread::msleep(700);
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("DISPLAY", m_qsDisplay);
        m_env.insert("QT_QPA_PLATFORM", "xcb");
        m_wm.setProcessEnvironment(m_env);
        m_wm.start("openbox", QStringList());
        ASSERT_TRUE(m_wm.waitForStarted(10000));
        QThread::msleep(700);
    }
    void TearDown() override
    {
        for (QProcess *p : {&m_wm, &m_xvfb})
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000))
                    p->kill();
                p->waitForFinished(5000);
            }
    }

    QString m_qsDisplay;
    QProcess m_xvfb, m_wm;
    QProcessEnvironment m_env;
};
} // namespace

TEST_F(RealWindow, PanelFollowsTheWindowEdgesResizeDialogsSitOverIt)
{
    QTemporaryDir work;
    QProcess probe;
    probe.setProcessEnvironment(m_env);
    probe.setWorkingDirectory(work.path());
    const QString qsShot = qEnvironmentVariable("TARNWICK_REALWINDOW_SHOT");
    probe.start(TARNWICK_REALWINDOW_PROBE, qsShot.isEmpty() ? QStringList() : QStringList{qsShot});
    ASSERT_TRUE(probe.waitForFinished(120000));
    const QString qsOut = QString::fromUtf8(probe.readAllStandardOutput());
    std::printf("%s", qPrintable(qsOut));
    QMap<QString, QString> facts;
    for (const QString &qsLine : qsOut.split('\n', Qt::SkipEmptyParts))
        facts.insert(qsLine.section(' ', 0, 0), qsLine.section(' ', 1));
    ASSERT_EQ(facts.value("done"), "1") << probe.readAllStandardError().toStdString();

    // The panel opens beside the window, never over its scan controls, and
    // moves with it.
    const QRect window = parseRect(facts["window"]), panel = parseRect(facts["panel"]);
    EXPECT_FALSE(panel.intersects(parseRect(facts["controls"])));
    EXPECT_FALSE(panel.intersects(window)) << "there is room beside the window on this screen";
    const QPoint qpMoved = parseRect(facts["window_moved"]).topLeft() - window.topLeft();
    EXPECT_EQ(qpMoved, QPoint(100, 50));
    EXPECT_EQ(parseRect(facts["panel_moved"]).topLeft() - panel.topLeft(), qpMoved);
    EXPECT_EQ(facts["panel_visible_minimised"], "0");
    EXPECT_EQ(facts["panel_visible_restored"], "1");

    // The frameless window grows when its right edge is dragged.
    const QRect before = parseRect(facts["resize_before"]), after = parseRect(facts["resize_after"]);
    EXPECT_GE(after.width() - before.width(), 100)
        << facts["resize_before"].toStdString() << " -> " << facts["resize_after"].toStdString();
    EXPECT_EQ(after.left(), before.left());
    // The panel shown again after the window grew stays off its controls.
    EXPECT_FALSE(parseRect(facts["panel_after_resize"]).intersects(parseRect(facts["controls_after_resize"])));

    // Maximised, the panel covers neither the scan controls nor the button
    // that opens it.
    EXPECT_GE(parseRect(facts["window_maximised"]).width(), 1500) << facts["window_maximised"].toStdString();
    for (const char *pWhen : {"maximised", "maximised_again"}) {
        const QRect qrPanel = parseRect(facts[QString("panel_") + pWhen]);
        const QRect qrButton = parseRect(facts[QString("openmerge_") + pWhen]);
        ASSERT_TRUE(qrButton.isValid()) << pWhen;
        EXPECT_FALSE(qrPanel.intersects(qrButton))
            << pWhen << ": panel " << facts[QString("panel_") + pWhen].toStdString() << " button "
            << facts[QString("openmerge_") + pWhen].toStdString();
    }

    // A message opens centred over the window; the export box stays above it.
    const QRect box = parseRect(facts["messagebox"]), now = parseRect(facts["window_now"]);
    ASSERT_TRUE(box.isValid());
    // Centred as Qt centres a dialog on its parent: inside the middle of the
    // window, not at a corner of the screen. The box's frame comes from the
    // window manager and may shift its centre by a title bar's height.
    EXPECT_LT(std::abs(box.center().x() - now.center().x()), now.width() / 4);
    EXPECT_LT(std::abs(box.center().y() - now.center().y()), now.height() / 4);
    EXPECT_EQ(facts["export_visible"], "1");
    EXPECT_GE(facts["stack_window"].toInt(), 0);
    EXPECT_GT(facts["stack_export"].toInt(), facts["stack_window"].toInt());
}
