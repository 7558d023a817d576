// The window's settings rows: where DNG files go, the CPU share, the jobs,
// the previews and the choices of what a DNG holds. Each control is bound
// to one field of ConvertSettings by one call in the panel's constructor,
// which shows the field when loaded, writes it when the user changes it,
// names the control in the current language and disables it while a batch
// runs: adding an option is one such call.
#ifndef KALVENOR_GUI_SETTINGS_PANEL_H
#define KALVENOR_GUI_SETTINGS_PANEL_H

#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

#include "gui/gui_settings.h"
#include "gui/gui_text.h"

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

class SettingsPanel : public QWidget {
    Q_OBJECT
public:
    // The panel edits *settings, which must outlive it.
    SettingsPanel(ConvertSettings *settings, QWidget *parent = nullptr);

    // Shows every field of the settings, without a changed() signal.
    void load();
    void retranslate(bool english);
    // While a batch runs nothing can be changed.
    void set_busy(bool busy);
    // The output folder as typed, not yet finished with Return or a focus change.
    QString folder_text() const;
    // A folder chosen in a dialog: written, and the output goes there.
    void choose_folder(const QString &folder);

signals:
    // The user changed a field (the settings hold it already).
    void changed();
    void choose_clicked();

private:
    struct Bound {
        QWidget *widget;
        std::function<void()> show;               // the field into the control
        std::function<void(bool english)> texts;  // the control's texts
        bool locks;                               // disabled while a batch runs
    };

    // The one binding helper: a control with its show and its texts; every
    // typed binding below comes down to it.
    void bind(QWidget *widget, std::function<void()> show, std::function<void(bool)> texts,
              bool locks = true);
    QCheckBox *check(const char *name, bool ConvertSettings::*field, GuiText text, GuiText tip);
    QComboBox *choice(const char *name, QString ConvertSettings::*field,
                      std::vector<std::pair<const char *, GuiText>> items);
    QSpinBox *number(const char *name, int ConvertSettings::*field, int low, int high,
                     GuiText special, GuiText tip);
    QLabel *label(QWidget *buddy, GuiText text);
    void edited();

    ConvertSettings *settings_;
    std::vector<Bound> bound_;
    bool busy_ = false;
    QRadioButton *beside_ = nullptr, *to_folder_ = nullptr;
    QLineEdit *folder_ = nullptr;
    QPushButton *choose_ = nullptr;
};

#endif
