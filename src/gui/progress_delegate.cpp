/*
 * Draws the normal cell first, so that background and selection show, and then a bar over it,
 * inset by 4 pixels.
 */
#include "gui/progress_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionProgressBar>

#include "gui/file_list.h"

void ProgressDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const {
    QStyledItemDelegate::paint(painter, option, index);
    int value = index.data(FileListModel::ProgressRole).toInt();
    // toInt() turns a missing value into 0, which would draw an empty bar, hence the separate
    // isValid() test.
    if (!index.data(FileListModel::ProgressRole).isValid() || value < 0) return;
    QStyleOptionProgressBar bar;
    bar.rect = option.rect.adjusted(4, 4, -4, -4);
    bar.minimum = 0;
    bar.maximum = 1000;
    bar.progress = value;
    bar.textVisible = true;
    // Whole-number division cuts off: 437 shows as "43 %".
    bar.text = QString::number(value / 10) + QLatin1String(" %");
    bar.state = option.state | QStyle::State_Horizontal;
    const QWidget *w = option.widget;
    (w ? w->style() : QApplication::style())->drawControl(QStyle::CE_ProgressBar, &bar, painter, w);
}
