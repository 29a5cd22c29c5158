#pragma once
// Paints a fragment's thumbnail in the first column of a fragment table. The
// cell's text is the thumbnail's file name; the picture is read from that file
// on every paint, so nothing is cached here and a file that is missing or
// unreadable simply leaves the cell empty.

#include <QItemDelegate>

class PicDelegate : public QItemDelegate
{
    Q_OBJECT
public:
    explicit PicDelegate(QObject *pParent = nullptr);

    void paint(QPainter *pPainter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
