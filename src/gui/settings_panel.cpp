/*
 * Keeps a set of Qt controls and one ConvertSettings object in step. Each control gets an entry in
 * bound_, and load(), retranslate() and set_busy() are loops over those entries. In the other
 * direction, a control's signal writes its field first and then goes through edited(), so a
 * listener to changed() reads settings that are up to date. The constructor fills in neither
 * values nor texts: load() and retranslate() have to be called before the panel shows anything
 * useful.
 */
#include "gui/settings_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>

static QString tr_text(GuiText id, bool english) { return QString::fromUtf8(gui_text(id, english)); }

SettingsPanel::SettingsPanel(ConvertSettings *settings, QWidget *parent)
    : QWidget(parent), settings_(settings) {
    QGridLayout *g = new QGridLayout(this);
    g->setContentsMargins(0, 0, 0, 0);

    // Where the DNG files go: beside each original, or into one folder.
    beside_ = new QRadioButton(this);
    beside_->setObjectName("outputBeside");
    to_folder_ = new QRadioButton(this);
    to_folder_->setObjectName("outputToFolder");
    folder_ = new QLineEdit(this);
    folder_->setObjectName("outputFolder");
    choose_ = new QPushButton(this);
    choose_->setObjectName("chooseOutput");
    QLabel *output = new QLabel(this);
    // This entry speaks for the whole output row: it checks one of the two radio buttons, and also
    // sets the texts of the label, the other radio button and the push button.
    bind(beside_, [this] { (settings_->to_folder ? to_folder_ : beside_)->setChecked(true); },
         [this, output](bool en) {
             output->setText(tr_text(T_OUTPUT, en));
             beside_->setText(tr_text(T_OUTPUT_BESIDE, en));
             to_folder_->setText(tr_text(T_OUTPUT_FOLDER, en));
             choose_->setText(tr_text(T_CHOOSE, en));
         });
    // Entries with nothing to show or name still matter: through them load() silences the widget
    // and set_busy() disables it.
    bind(to_folder_, [] {}, [](bool) {});
    bind(choose_, [] {}, [](bool) {});
    bind(folder_, [this] { folder_->setText(settings_->folder); }, [](bool) {});
    // The two radio buttons share a parent and so exclude each other; a click on either toggles
    // beside_, and one connection covers both.
    connect(beside_, &QRadioButton::toggled, this, [this](bool on) {
        settings_->to_folder = !on;
        edited();
    });
    connect(folder_, &QLineEdit::editingFinished, this, [this] {
        settings_->folder = folder_->text().trimmed();
        edited();
    });
    connect(choose_, &QPushButton::clicked, this, &SettingsPanel::choose_clicked);
    g->addWidget(output, 0, 0);
    g->addWidget(beside_, 0, 1);
    g->addWidget(to_folder_, 0, 2);
    g->addWidget(folder_, 0, 3);
    g->addWidget(choose_, 0, 4);

    // How the command converts.
    QComboBox *cpu = choice("cpuShare", &ConvertSettings::share,
                            {{"gentle", T_CPU_GENTLE}, {"normal", T_CPU_NORMAL}, {"fast", T_CPU_FAST}});
    QSpinBox *jobs = number("jobs", &ConvertSettings::jobs, 0, JOBS_MAX, T_JOBS_AUTO, T_JOBS_TIP);
    QComboBox *preview = choice("previewSize", &ConvertSettings::preview,
                                {{"small", T_PREVIEW_SMALL}, {"medium", T_PREVIEW_MEDIUM},
                                 {"full", T_PREVIEW_FULL}});
    QHBoxLayout *how = new QHBoxLayout;
    how->addWidget(cpu);
    how->addSpacing(12);
    how->addWidget(label(jobs, T_JOBS));
    how->addWidget(jobs);
    how->addSpacing(12);
    how->addWidget(label(preview, T_PREVIEW));
    how->addWidget(preview);
    how->addStretch(1);
    g->addWidget(label(cpu, T_CPU), 1, 0);
    g->addLayout(how, 1, 1, 1, 4);

    // What a DNG holds.
    QHBoxLayout *what = new QHBoxLayout;
    for (QCheckBox *c : {check("verify", &ConvertSettings::verify, T_VERIFY, T_VERIFY_TIP),
                         check("compress", &ConvertSettings::compress, T_COMPRESS, T_COMPRESS_TIP),
                         check("embedOriginal", &ConvertSettings::embed, T_EMBED, T_EMBED_TIP),
                         check("mosaic", &ConvertSettings::mosaic, T_MOSAIC, T_MOSAIC_TIP),
                         check("plainDng", &ConvertSettings::plain, T_PLAIN, T_PLAIN_TIP)}) {
        if (what->count()) what->addSpacing(12);
        what->addWidget(c);
    }
    what->addStretch(1);
    g->addLayout(what, 2, 1, 1, 4);
    g->setColumnStretch(3, 1);
}

void SettingsPanel::bind(QWidget *widget, std::function<void()> show,
                         std::function<void(bool)> texts, bool locks) {
    bound_.push_back({widget, std::move(show), std::move(texts), locks});
}

QCheckBox *SettingsPanel::check(const char *name, bool ConvertSettings::*field, GuiText text,
                                GuiText tip) {
    QCheckBox *c = new QCheckBox(this);
    c->setObjectName(name);
    bind(c, [this, c, field] { c->setChecked(settings_->*field); },
         [c, text, tip](bool en) {
             c->setText(tr_text(text, en));
             c->setToolTip(tr_text(tip, en));
         });
    connect(c, &QCheckBox::toggled, this, [this, field](bool on) {
        settings_->*field = on;
        edited();
    });
    return c;
}

QComboBox *SettingsPanel::choice(const char *name, QString ConvertSettings::*field,
                                 std::vector<std::pair<const char *, GuiText>> items) {
    QComboBox *c = new QComboBox(this);
    c->setObjectName(name);
    // Filled before the connect below: the first item added to an empty box makes index 0 current,
    // and that signal would overwrite the field. The texts stay empty until retranslate(); the
    // stored key travels as item data.
    for (const auto &item : items) c->addItem(QString(), QString::fromLatin1(item.first));
    // findData() gives -1 for a key not in the list, which qMax turns into 0, the first item.
    bind(c, [this, c, field] { c->setCurrentIndex(qMax(0, c->findData(settings_->*field))); },
         [c, items](bool en) {
             for (size_t i = 0; i < items.size(); i++)
                 c->setItemText((int)i, tr_text(items[i].second, en));
         });
    connect(c, &QComboBox::currentIndexChanged, this, [this, c, field](int i) {
        settings_->*field = c->itemData(i).toString();
        edited();
    });
    return c;
}

QSpinBox *SettingsPanel::number(const char *name, int ConvertSettings::*field, int low, int high,
                                GuiText special, GuiText tip) {
    QSpinBox *s = new QSpinBox(this);
    s->setObjectName(name);
    s->setRange(low, high);
    // The special text replaces the number at the lowest value: with jobs running from 0, a 0
    // reads as T_JOBS_AUTO.
    bind(s, [this, s, field] { s->setValue(settings_->*field); },
         [s, special, tip](bool en) {
             s->setSpecialValueText(tr_text(special, en));
             s->setToolTip(tr_text(tip, en));
         });
    connect(s, &QSpinBox::valueChanged, this, [this, field](int n) {
        settings_->*field = n;
        edited();
    });
    return s;
}

QLabel *SettingsPanel::label(QWidget *buddy, GuiText text) {
    QLabel *l = new QLabel(this);
    l->setBuddy(buddy);
    // Not locked, so the label keeps its normal look during a batch.
    bind(l, [] {}, [l, text](bool en) { l->setText(tr_text(text, en)); }, false);
    return l;
}

void SettingsPanel::edited() {
    set_busy(busy_);  // the folder follows the output's choice
    emit changed();
}

void SettingsPanel::load() {
    // The blockers last until the function returns. Without them, showing a field would fire the
    // control's own signal, write the settings back and emit changed().
    std::vector<QSignalBlocker> quiet;
    quiet.reserve(bound_.size());
    for (const Bound &b : bound_) quiet.emplace_back(b.widget);
    for (const Bound &b : bound_) b.show();
    set_busy(busy_);
}

void SettingsPanel::retranslate(bool english) {
    for (const Bound &b : bound_) b.texts(english);
}

void SettingsPanel::set_busy(bool busy) {
    busy_ = busy;
    for (const Bound &b : bound_)
        if (b.locks) b.widget->setEnabled(!busy);
    // Has to follow the loop, which has just enabled folder_ along with the rest: with busy false
    // and to_folder false, it ends up disabled here.
    folder_->setEnabled(!busy && settings_->to_folder);
}

QString SettingsPanel::folder_text() const { return folder_->text(); }

void SettingsPanel::choose_folder(const QString &folder) {
    folder_->setText(folder);
    // setText() does not raise editingFinished, so the field is written by hand, and before
    // setChecked(), whose toggle may already emit changed().
    settings_->folder = folder;
    to_folder_->setChecked(true);
    // Needed when to_folder_ was checked before: nothing toggles then, and the new folder would go
    // unannounced.
    emit changed();
}
