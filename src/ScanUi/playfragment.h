#pragma once
// Reads one found fragment back from its source and decodes it, on a thread
// of its own, so that a slow device never blocks the window while the user
// looks at a preview.

#include <QImage>
#include <QThread>

#include <atomic>
#include <cstdint>

class PlayFragment : public QThread
{
    Q_OBJECT
public:
    // A fragment is at most 5 MiB and two bytes long; widened to whole
    // sectors plus the two sectors read beyond it, it still fits.
    static constexpr int64_t BUFFER_SIZE = 6291456;
    static constexpr int64_t SECTOR_SIZE = 512;

    explicit PlayFragment(QObject *pParent = nullptr);
    // Waits for a read in progress.
    ~PlayFragment() override;

    // The sector-aligned span that covers [i64Start, i64End) and at least one
    // sector beyond it: where to seek, how much to read, and where the
    // fragment begins inside what was read.
    struct SReadSpan
    {
        int64_t i64Offset = 0;
        int64_t i64Length = 0;
        int64_t i64Head = 0;
    };
    static SReadSpan mfReadSpan(int64_t i64Start, int64_t i64End);

signals:
    // The decoded picture; null when the bytes do not decode.
    void signalMakePicOK(QImage pImage);
    // The same picture with the fragment it belongs to, so that a picture
    // that arrives after the user moved on can be told apart.
    void signalPictureOf(long i32FileID, QImage pImage);
    // The fragment is in the history but its source could not be read (a
    // card that was taken out, an image file that was moved).
    void signalSourceUnreadable(long i32FileID);

public slots:
    // A request made while a read is in progress waits for it to end; only
    // the latest such request is kept, since the user has moved past the
    // others.
    void slotShowVideo(long i32FileID);

protected:
    void run() override;

private slots:
    void slotStartWaiting();

private:
    unsigned char *m_pBuffer = nullptr;
    std::atomic<long> m_i32FileID{0};
    long m_i32Waiting = 0; // user-interface thread only; 0 for none
};
