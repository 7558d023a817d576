/*
 * Paints on top of what the base class has drawn, with the row's state from the model deciding
 * between placeholder, pixmap and nothing more. Both pictures keep their proportions and are
 * centred in the space they get. The painter is shared with the caller, so its pen, brush and
 * hints are saved before they change and restored after.
 */
#include "gui/thumbnail_delegate.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "gui/file_list.h"

void thumbnail_placeholder_paint(QPainter *p, const QRect &rect, const QPalette &palette) {
    // The largest 3:2 box that fits: a 100 by 40 rect gives w = min(100, 60) = 60 and h = 40.
    int w = qMin(rect.width(), rect.height() * 3 / 2), h = w * 2 / 3;
    // Too small for a recognisable outline; an empty rect ends here too.
    if (w < 6 || h < 4) return;
    QRectF box(rect.x() + (rect.width() - w) / 2.0, rect.y() + (rect.height() - h) / 2.0, w, h);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    QColor line = palette.color(QPalette::Disabled, QPalette::Text);
    p->setPen(QPen(line, 1));
    p->setBrush(palette.color(QPalette::Button));
    // Half a pixel inwards, so that the one-pixel line falls on whole pixels and stays inside the
    // box.
    p->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    // A picture's outline: a sun and a hill.
    p->setPen(Qt::NoPen);
    p->setBrush(line);
    qreal r = h * 0.1;
    p->drawEllipse(QPointF(box.left() + w * 0.3, box.top() + h * 0.35), r, r);
    QPainterPath hill;
    hill.moveTo(box.left() + w * 0.15, box.bottom() - h * 0.2);
    hill.lineTo(box.left() + w * 0.45, box.top() + h * 0.45);
    hill.lineTo(box.left() + w * 0.6, box.top() + h * 0.6);
    hill.lineTo(box.left() + w * 0.7, box.top() + h * 0.5);
    hill.lineTo(box.right() - w * 0.15, box.bottom() - h * 0.2);
    hill.closeSubpath();
    p->drawPath(hill);
    p->restore();
}

void ThumbnailDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const {
    QStyledItemDelegate::paint(painter, option, index);
    QRect cell = option.rect.adjusted(4, 3, -4, -3);
    auto state = (ThumbState)index.data(FileListModel::ThumbStateRole).toInt();
    if (state == ThumbState::Missing) {
        thumbnail_placeholder_paint(painter, cell, option.palette);
        return;
    }
    if (state != ThumbState::Shown) return;
    QPixmap pm = index.data(FileListModel::ThumbnailRole).value<QPixmap>();
    if (pm.isNull()) return;
    QSizeF size = pm.deviceIndependentSize().scaled(QSizeF(cell.size()), Qt::KeepAspectRatio);
    QRectF at(cell.x() + (cell.width() - size.width()) / 2,
              cell.y() + (cell.height() - size.height()) / 2, size.width(), size.height());
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // The source rectangle is in the pixmap's own pixels, while the target is in
    // device-independent ones.
    painter->drawPixmap(at, pm, QRectF(pm.rect()));
    painter->restore();
}
