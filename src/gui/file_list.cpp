/*
 * Serves the rows of the list as a flat Qt table and finds them by path. rows_ holds the data and
 * by_arg_ maps each encoded path to its row index, which is how status lines reach their rows.
 * add() extends both together, while remove() shifts positions and therefore has reindex() rebuild
 * the map and the count in done_. data() answers by column and role, with an invalid QVariant
 * where a column has nothing to offer.
 */
#include "gui/file_list.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPalette>
#include <algorithm>

#include "gui/gui_text.h"

FileListModel::FileListModel(bool english, QObject *parent)
    : QAbstractTableModel(parent), english_(english) {}

int FileListModel::rowCount(const QModelIndex &parent) const {
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : rows_.size();
}

int FileListModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : COL_COUNT;
}

QString FileListModel::result_text(const FileRow &r) const {
    switch (r.state) {
    case RowState::Pending: return QString();
    case RowState::Waiting: return QString::fromUtf8(gui_text(T_WAITING, english_));
    case RowState::Converting: return QString::fromUtf8(gui_text(T_CONVERTING, english_));
    case RowState::Done: return QFileInfo(r.dng_path).fileName();
    case RowState::Failed: return r.outcome;
    case RowState::Interrupted:
        // After a plain cancel, settle_run() leaves the outcome empty and the general word is
        // shown; a message from the command or about a kill takes its place.
        return r.outcome.isEmpty() ? QString::fromUtf8(gui_text(T_INTERRUPTED, english_))
                                   : r.outcome;
    }
    return QString();
}

QVariant FileListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return QVariant();
    const FileRow &r = rows_[index.row()];
    switch (index.column()) {
    case COL_THUMB:
        if (role == ThumbStateRole) return (int)r.thumb;
        if (role == ThumbnailRole && r.thumb == ThumbState::Shown) return r.thumbnail;
        if (role == Qt::ToolTipRole && r.thumb == ThumbState::Missing)
            return QString::fromUtf8(gui_text(T_NO_THUMBNAIL, english_));
        break;
    case COL_FILE:
        if (role == Qt::DisplayRole) return QFileInfo(r.path).fileName();
        if (role == Qt::ToolTipRole) return r.path;
        break;
    case COL_CAMERA:
        if (role == Qt::DisplayRole)
            return r.identified ? r.id_text : QString::fromUtf8(gui_text(T_IDENTIFYING, english_));
        if (role == Qt::ToolTipRole && r.identified) return r.id_text;
        break;
    case COL_PROGRESS:
        if (role == ProgressRole) {
            if (r.state == RowState::Converting || r.state == RowState::Done)
                return r.state == RowState::Done ? 1000 : r.progress;
            // -1 marks a row with no progress to show, which keeps it apart from a row converting
            // at 0.
            return -1;
        }
        break;
    case COL_RESULT:
        if (role == Qt::DisplayRole) return result_text(r);
        if (role == Qt::ToolTipRole)
            return r.state == RowState::Done ? r.dng_path : result_text(r);
        if (role == Qt::ForegroundRole && r.state == RowState::Failed)
            return QColor(0xb0, 0x1c, 0x1c);
        if (role == Qt::ForegroundRole && r.state == RowState::Interrupted)
            return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
        break;
    }
    return QVariant();
}

QVariant FileListModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
    // Indexed by column, so the order has to follow the COL_ constants; T_COUNT stands for a
    // column without a heading.
    static const GuiText names[COL_COUNT] = {T_COUNT, T_COL_FILE, T_COL_CAMERA, T_COL_PROGRESS,
                                             T_COL_RESULT};
    if (section < 0 || section >= COL_COUNT || names[section] == T_COUNT) return QString();
    return QString::fromUtf8(gui_text(names[section], english_));
}

void FileListModel::set_english(bool english) {
    english_ = english;
    emit headerDataChanged(Qt::Horizontal, 0, COL_COUNT - 1);
    if (!rows_.isEmpty()) emit dataChanged(index(0, 0), index(rows_.size() - 1, COL_COUNT - 1));
}

QStringList FileListModel::add(const QStringList &paths) {
    QVector<FileRow> fresh;
    // by_arg_ gets the new rows after this loop, so a path given twice in one call is caught by
    // taken.
    QHash<QByteArray, int> taken;
    for (const QString &p : paths) {
        FileRow r;
        r.path = p;
        r.arg = QFile::encodeName(p);
        if (r.arg.isEmpty() || by_arg_.contains(r.arg) || taken.contains(r.arg)) continue;
        taken.insert(r.arg, 1);
        fresh.append(r);
    }
    QStringList added;
    if (fresh.isEmpty()) return added;
    int first = rows_.size();
    // Qt needs the exact range before the rows go in, hence the filtering beforehand: with 10 rows
    // and 3 paths, one already listed, rows 10 to 11 are announced.
    beginInsertRows(QModelIndex(), first, first + fresh.size() - 1);
    for (FileRow &r : fresh) {
        // Before the append, size() is the index this row is about to get.
        by_arg_.insert(r.arg, rows_.size());
        added << r.path;
        rows_.append(std::move(r));
    }
    endInsertRows();
    return added;
}

void FileListModel::remove(QVector<int> rows) {
    // For {5, 2, 3, 3} this leaves {2, 3, 5}; the loop then removes 5 first and 2 to 3 as one
    // range, so the indices still to be handled stay valid.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [this](int i) { return i < 0 || i >= rows_.size(); }),
               rows.end());
    // From the end, one contiguous range at a time.
    int k = rows.size() - 1;
    while (k >= 0) {
        int last = rows[k], first = last;
        while (k > 0 && rows[k - 1] == first - 1) first = rows[--k];
        k--;
        beginRemoveRows(QModelIndex(), first, last);
        rows_.remove(first, last - first + 1);
        endRemoveRows();
    }
    reindex();
}

int FileListModel::find(const QByteArray &arg) const { return by_arg_.value(arg, -1); }

void FileListModel::reindex() {
    by_arg_.clear();
    // Recounted from zero, since removed rows may have been Done.
    done_ = 0;
    for (int i = 0; i < rows_.size(); i++) {
        by_arg_.insert(rows_[i].arg, i);
        done_ += rows_[i].state == RowState::Done;
    }
}
