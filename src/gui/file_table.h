// The list's view: the file table, with a hint where to drop files while it
// is empty, and word of which rows it shows (for their thumbnails).
#ifndef KALVENOR_GUI_FILE_TABLE_H
#define KALVENOR_GUI_FILE_TABLE_H

#include <QSize>
#include <QString>
#include <QTableView>

class FileTable : public QTableView {
    Q_OBJECT
public:
    explicit FileTable(QWidget *parent = nullptr);
    void set_hint(const QString &hint);

    // Rows are tall enough for a thumbnail of this size.
    void set_thumbnail_size(QSize size);

signals:
    // Painted with rows first..last on the screen (and a screenful after).
    void rows_shown(int first, int last);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString hint_;
};

#endif
