/*
 * Shows the model's rows as a table without editing, selected by whole rows, and turns each paint
 * into either news of the rows on screen or a hint. With rows present, paintEvent emits
 * rows_shown, so scrolling, which repaints, reports the new rows; without a model or rows it draws
 * hint_ over the blank viewport.
 */
#include "gui/file_table.h"

#include <QHeaderView>
#include <QPainter>

#include "gui/file_list.h"
#include "gui/progress_delegate.h"
#include "gui/thumbnail_delegate.h"

FileTable::FileTable(QWidget *parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setAlternatingRowColors(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 12);
    setItemDelegateForColumn(FileListModel::COL_PROGRESS, new ProgressDelegate(this));
    setItemDelegateForColumn(FileListModel::COL_THUMB, new ThumbnailDelegate(this));
}

void FileTable::set_thumbnail_size(QSize size) {
    verticalHeader()->setDefaultSectionSize(qMax(fontMetrics().height() + 12, size.height() + 6));
    setColumnWidth(FileListModel::COL_THUMB, size.width() + 8);
}

void FileTable::set_hint(const QString &hint) {
    hint_ = hint;
    viewport()->update();
}

void FileTable::paintEvent(QPaintEvent *event) {
    QTableView::paintEvent(event);
    if (model() && model()->rowCount() > 0) {
        int first = rowAt(0);
        int last = rowAt(viewport()->height() - 1);
        // rowAt gives -1 below the last row, so a short list ends at its last row. The range sent
        // is then doubled: rows 10 to 19 on screen give 10 to 29, which may pass the end of the
        // list.
        if (last < 0) last = model()->rowCount() - 1;
        if (first >= 0) emit rows_shown(first, last + (last - first + 1));
        return;
    }
    QPainter p(viewport());
    p.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    p.setFont(f);
    p.drawText(viewport()->rect(), Qt::AlignCenter | Qt::TextWordWrap, hint_);
}
