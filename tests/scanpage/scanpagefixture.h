#pragma once
// The whole program in a temporary working directory: a main window with its
// real pages, an encrypted history, image files built from ARW-like pieces,
// and answers for every question the program asks.

#include "ScanFragment/scanrecords.h"
#include "arwfixture.h"
#include "testsupport.h"

#include <QImage>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

class MainWindow;
class ScanUi;
class SelectUi;

// One generated image file and the streams laid into it.
struct SImageFile
{
    QString qsPath;
    QByteArray baData;
    QList<ArwFixture::SPlaced> qlPlaced;
};

// One found fragment as the history holds it, with the bytes it covers.
struct SStoredFragment
{
    long i32FileID = 0;
    QString qsPath;
    qint64 i64Start = 0;
    qint64 i64End = 0;
    QByteArray baBytes;
};

// Answers the export dialog's closing message, which comes from a real
// message box, and remembers its texts.
class MessageBoxAnswerer
{
public:
    MessageBoxAnswerer();
    QStringList qslTexts;

private:
    QTimer m_timer;
};

class ScanPageTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    ScanUi *page() const;
    SelectUi *selection() const;

    // An image of i64Size bytes with one ARW-like file at each offset.
    SImageFile makeImage(const QString &qsName, const QList<qint64> &qlOffsets, uint32_t u32Seed, qint64 i64Size);
    // Picks the files on the selection page through the file chooser.
    void pickFiles(const QStringList &qslFiles);
    // Waits for the end notification of the next run, so that everything
    // the run announced before it has arrived too.
    bool waitScanOver();
    // Refresh ticks up to and including the next batch tick.
    void tickToBatch();
    // What the history holds for a fragment id, with the source's bytes.
    SStoredFragment stored(long i32FileID) const;
    // The ids of the results table in display order.
    QList<long> displayedIds() const;
    // The results table's records at the given display rows, in this order.
    QList<SShowInfo> recordsOf(const QList<int> &qlRows) const;
    // Selects the given display rows, in this order.
    void selectRows(const QList<int> &qlRows);
    // Waits until every export dialog has shown its message and gone.
    bool waitExportsGone();

    std::unique_ptr<ScopedWorkDir> m_pWork;
    std::unique_ptr<MainWindow> m_pWindow;
    QList<SImageFile> m_qlImages;

    // Texts of the questions and messages asked through the prompt seam,
    // and how the test answers them.
    QStringList m_qslPrompts;
    QMessageBox::StandardButton m_eAnswer = QMessageBox::Yes;
    QString m_qsFolderAnswer;
    QString m_qsSaveAnswer;
    QStringList m_qslChooserCaptions;
    // Questions with buttons of their own, and the index of the answer.
    QStringList m_qslChoices;
    int m_i32ChoiceAnswer = 0;

private:
    QObject m_context;
    int m_i32RunsOver = 0;
    int m_i32RunsWaited = 0;
};
