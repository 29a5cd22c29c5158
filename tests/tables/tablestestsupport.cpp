/*
 * Helpers shared by the table drag-and-drop tests: they build show-info records, read back the ids
 * a view displays, run a real platform drag while a callback inspects its mime data, and deliver
 * the enter, move and drop events a window system would send. runDuringDrag expects pStart to call
 * a blocking drag exec, so its zero-delay timer fires inside that drag's event loop and then
 * cancels it. STable sets up a view with its header owner and fills it; tests then select rows
 * through the view's model.
 */
#include "tablestestsupport.h"

#include "TableView/ctablemodel.h"
#include "TableView/droptableview.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QSortFilterProxyModel>
#include <QItemSelectionModel>
#include <QTimer>

SShowInfo showInfo(int32_t i32FileID, int32_t i32Width, int32_t i32Height)
{
    SShowInfo s;
    s.i32FileID = i32FileID;
    // The size follows the id, so each record's size differs; id 7 gives 40007.
    s.i64Size = 40000 + i32FileID;
    s.i32Width = i32Width;
    s.i32Height = i32Height;
    return s;
}

QList<SShowInfo> showInfos(std::initializer_list<int32_t> qlIds)
{
    QList<SShowInfo> ql;
    for (int32_t i : qlIds)
        ql.append(showInfo(i));
    return ql;
}

QList<int32_t> ids(const QList<SShowInfo> &qlInfo)
{
    QList<int32_t> ql;
    for (const SShowInfo &s : qlInfo)
        ql.append(s.i32FileID);
    return ql;
}

QList<int32_t> displayedIds(const DropTableView &view)
{
    QList<int32_t> ql;
    // Rows are walked through the sort proxy so the list follows display order, and each is mapped
    // back to its source row to read the record.
    for (int i = 0; i < view.m_pSortModel->rowCount(); ++i) {
        const QModelIndex source = view.m_pSortModel->mapToSource(view.m_pSortModel->index(i, 0));
        ql.append(view.m_pTableModel->mfShowInfo(source.row()).i32FileID);
    }
    return ql;
}

bool runDuringDrag(QObject *pDragSource, const std::function<void()> &pStart,
                   const std::function<void(const QMimeData *)> &pDuring)
{
    bool bRan = false;
    // Both timers die with this call, so a drag that never ran leaves nothing
    // behind to fire in a later test.
    QTimer during;
    during.setSingleShot(true);
    QObject::connect(&during, &QTimer::timeout, [&] {
        // The drag object is the newest one parented to its source.
        const QList<QDrag *> qlDrags = pDragSource->findChildren<QDrag *>(QString(), Qt::FindDirectChildrenOnly);
        if (!qlDrags.isEmpty()) {
            bRan = true;
            pDuring(qlDrags.last()->mimeData());
        }
        // Cancel runs whether or not a drag was found, so a running exec returns and pStart can
        // finish.
        QDrag::cancel();
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QDrag::cancel(); });
    during.start(0);
    // If the first cancel does not end the drag, the watchdog cancels it after 10000 ms so pStart
    // cannot block the test forever.
    watchdog.start(10000);
    pStart();
    // Ended drags are deleted later; they must not satisfy the next search.
    for (QDrag *pDrag : pDragSource->findChildren<QDrag *>(QString(), Qt::FindDirectChildrenOnly))
        delete pDrag;
    return bRan;
}

bool deliverDrop(DropTableView *pTarget, const QMimeData *pMime, bool *pEnterAccepted)
{
    QWidget *pViewport = pTarget->viewport();
    const QPoint qpAt = pViewport->rect().center();
    QDragEnterEvent enter(qpAt, Qt::CopyAction, pMime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pViewport, &enter);
    // The enter counts only if the view accepted it and kept the copy action; all three events use
    // the viewport centre.
    const bool bEnter = enter.isAccepted() && enter.dropAction() == Qt::CopyAction;
    if (pEnterAccepted)
        *pEnterAccepted = bEnter;
    // A widget that refused the enter would get no further events.
    if (!bEnter)
        return false;
    QDragMoveEvent move(qpAt, Qt::CopyAction, pMime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pViewport, &move);
    // A rejected move means the view would not take a drop at that point.
    if (!move.isAccepted())
        return false;
    QDropEvent drop(qpAt, Qt::CopyAction, pMime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pViewport, &drop);
    return drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
}

STable::STable(DropTableView::ETableVariant eVariant, std::initializer_list<int32_t> qlIds)
{
    view.mfInitTableView(eVariant, &owner);
    view.resize(300, 400);
    view.m_pTableModel->mfAddShowInfoList(showInfos(qlIds));
}

void STable::select(std::initializer_list<int> qlRows)
{
    // Indices come from view.model(), so rows are display rows, and each call adds to the
    // selection rather than replacing it.
    for (int i32Row : qlRows)
        view.selectionModel()->select(view.model()->index(i32Row, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
}
