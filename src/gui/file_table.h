// The list's view: the file table, with a hint where to drop files while it
// is empty.
#ifndef KALVENOR_GUI_FILE_TABLE_H
#define KALVENOR_GUI_FILE_TABLE_H

#include <QString>
#include <QTableView>

class FileTable : public QTableView {
    Q_OBJECT
public:
    explicit FileTable(QWidget *parent = nullptr);
    void set_hint(const QString &hint);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString hint_;
};

#endif
