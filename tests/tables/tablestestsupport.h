#pragma once
// Shared pieces of the fragment-table tests.

#include "ScanFragment/scanrecords.h"
#include "TableView/ctablemodel.h"
#include "TableView/droptableview.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <ostream>

class QMimeData;

SShowInfo showInfo(int32_t i32FileID, int32_t i32Width = 640, int32_t i32Height = 480);
QList<SShowInfo> showInfos(std::initializer_list<int32_t> qlIds);
QList<int32_t> ids(const QList<SShowInfo> &qlInfo);
// The ids of a view's rows as displayed (after sorting).
QList<int32_t> displayedIds(const DropTableView &view);

// A stand-in for a table's owner: records header clicks.
class HeaderOwner : public QObject
{
    Q_OBJECT
public:
    QList<int> qlClicked;
public slots:
    void slotHeaderClicked(int i) { qlClicked.append(i); }
};

// A view set up as one of the two fragment tables, with its owner.
struct STable
{
    explicit STable(DropTableView::ETableVariant eVariant, std::initializer_list<int32_t> qlIds = {});
    // Selects display rows one after another, as ctrl-clicks would.
    void select(std::initializer_list<int> qlRows);
    HeaderOwner owner;
    DropTableView view;
};

// Runs pStart (which starts a drag and returns when it ends); once the drag
// runs, calls pDuring with the drag's own mime data and then cancels the
// drag. Returns whether a drag ran at all. A watchdog cancels a drag that
// pDuring failed to end, so no test can hang on it.
bool runDuringDrag(QObject *pDragSource, const std::function<void()> &pStart,
                   const std::function<void(const QMimeData *)> &pDuring);

// Delivers enter, move and drop of a drag to a view the way the window system
// does, at the middle of its viewport. Returns whether the drop was accepted;
// *pEnterAccepted tells whether the view took the drag at all.
bool deliverDrop(DropTableView *pTarget, const QMimeData *pMime, bool *pEnterAccepted = nullptr);

// Readable QString values in failure messages.
inline void PrintTo(const QString &qs, std::ostream *pOs)
{
    *pOs << '"' << qs.toStdString() << '"';
}
