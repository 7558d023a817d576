// Paints the list's progress column as a progress bar in the style of the
// desktop, from the model's ProgressRole (no bar for -1).
#ifndef KALVENOR_GUI_PROGRESS_DELEGATE_H
#define KALVENOR_GUI_PROGRESS_DELEGATE_H

#include <QStyledItemDelegate>

class ProgressDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};

#endif
