#include "gui/file_table.h"

#include <QHeaderView>
#include <QPainter>

#include "gui/file_list.h"
#include "gui/progress_delegate.h"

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
}

void FileTable::set_hint(const QString &hint) {
    hint_ = hint;
    viewport()->update();
}

void FileTable::paintEvent(QPaintEvent *event) {
    QTableView::paintEvent(event);
    if (model() && model()->rowCount() > 0) return;
    QPainter p(viewport());
    p.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    p.setFont(f);
    p.drawText(viewport()->rect(), Qt::AlignCenter | Qt::TextWordWrap, hint_);
}
