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
    QPixmap pixmap(qsPath);
    if (pixmap.isNull())
        return;
    // A thumbnail larger than its cell (80 x 60 in rows of 50, or the merge
    // list's default rows) is shown whole, scaled down, rather than cut.
    if (pixmap.width() > option.rect.width() || pixmap.height() > option.rect.height())
        pixmap = pixmap.scaled(option.rect.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QApplication::style()->drawItemPixmap(pPainter, option.rect, Qt::AlignCenter, pixmap);
}
