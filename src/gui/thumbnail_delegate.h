// Paints the list's thumbnail column: the row's thumbnail centred in its
// cell, or, for a file that has none, a neutral placeholder; nothing while
// it is still being made.
#ifndef KALVENOR_GUI_THUMBNAIL_DELEGATE_H
#define KALVENOR_GUI_THUMBNAIL_DELEGATE_H

#include <QStyledItemDelegate>

class ThumbnailDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};

// Draws the placeholder of a missing thumbnail into rect (3:2, centred).
void thumbnail_placeholder_paint(QPainter *painter, const QRect &rect, const QPalette &palette);

#endif
