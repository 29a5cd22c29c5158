#pragma once
// A failing card for tests and benchmarks: the failing_source program
// mounted over an image, with its map of faults, its log of the requests it
// answered, and optionally a loop device on top. Everything it set up is
// taken down by the destructor, whatever happened in between.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// The byte ranges rounded out to whole units of i64Unit bytes (the sectors,
// or pages, a bad byte makes unreadable), cut at i64Size, merged.
std::vector<std::pair<int64_t, int64_t>> roundedOut(const std::vector<std::pair<int64_t, int64_t>> &vRanges,
                                                    int64_t i64Unit, int64_t i64Size);

class CFailingCard
{
public:
    // One request the card answered: bytes delivered, or -errno.
    struct SRequest
    {
        int64_t i64Offset = 0;
        int64_t i64Length = 0;
        int64_t i64Answer = 0;
    };

    CFailingCard();
    ~CFailingCard();
    CFailingCard(const CFailingCard &) = delete;
    CFailingCard &operator=(const CFailingCard &) = delete;

    // Serves qsImage with the faults of strMap (see failing_source.cpp).
    // Empty when the card is up; otherwise why it could not be mounted.
    QString mfMount(const QString &qsImage, const QString &qsMap = QString());
    // The card's file.
    QString mfPath() const;
    // Replaces the map; the card answers by it from its next request on.
    bool mfSetMap(const QString &qsMap);
    // Every request answered so far, in the order they were answered.
    std::vector<SRequest> mfRequests() const;
    // A read-only loop device on the card's file. Empty when the machine
    // refuses one; *pReason then says why.
    QString mfAttachLoop(QString *pReason);

private:
    void mfTakeDown();

    QTemporaryDir m_dir;
    QString m_qsMount;
    QString m_qsMap;
    QString m_qsLog;
    QString m_qsLoop;
    std::unique_ptr<QProcess> m_pServer;
};
