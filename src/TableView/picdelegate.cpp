#include "TableView/picdelegate.h"

#include <QApplication>
#include <QPixmap>
#include <QStyle>

PicDelegate::PicDelegate(QObject *pParent)
    : QItemDelegate(pParent)
{
}

void PicDelegate::paint(QPainter *pPainter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (!index.isValid() || !index.model())
        return;
    const QString qsPath = index.model()->data(index, Qt::DisplayRole).toString();
    // Shorter texts cannot be a thumbnail's name.
    if (qsPath.size() <= 4)
        return;
    const QPixmap pixmap(qsPath);
    if (pixmap.isNull())
        return;
    // The style clips the picture to the cell, so a thumbnail taller than the
    // row never paints over its neighbours.
    QApplication::style()->drawItemPixmap(pPainter, option.rect, Qt::AlignCenter, pixmap);
}
