// Building the settings dialog's pages: labelled controls in columns, and the bindings that let
// FormShow fill a control from its field and Apply (or the lighting handler) store it back.
#pragma once

#include "core/shared_value.h"
#include "shell/settings_dialog.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <utility>

struct TSharedPoint;
class TColorPicker;

// Which handler stores a control: Apply, the lighting handler, or none (its own handler does).
enum class TStoreBy { Apply, Lighting, Own };

struct TSettingsPageBuilder {
    TSettingsPageBuilder(TFrmSettings &dialog, const QString &title);

    // Starts the next column of the page.
    void NextColumn();
    // Controls go into a group box until EndGroup; a checkable group binds like a check box.
    QGroupBox *Group(const char *name, const QString &title, bool checkable = false);
    void EndGroup();

    QWidget *Add(QWidget *w, const QString &label = {});
    QCheckBox *Check(const char *name, const QString &caption);
    QSpinBox *Spin(const char *name, const QString &label, int min, int max, int step = 1);
    QDoubleSpinBox *DSpin(const char *name, const QString &label, double min, double max, double step, int decimals);
    QSlider *Slider(const char *name, const QString &label, int min, int max);
    QLineEdit *Edit(const char *name, const QString &label, int maxLength);
    QComboBox *Combo(const char *name, const QString &label, const QStringList &items);
    TColorPicker *Color(const char *name, const QString &label);
    QPushButton *Button(const char *name, const QString &caption, std::function<void()> click = {});
    // Radio buttons in a row, each named name + its number.
    QButtonGroup *Radios(const char *name, const QString &label, std::initializer_list<std::pair<QString, int>> items);

    // ---- bindings
    void Bind(std::function<void()> fill, std::function<void()> store, TStoreBy by);
    template <class B> void CheckField(B *box, core::TShared<bool> &field, TStoreBy by = TStoreBy::Apply) {
        Bind([box, &field] { box->setChecked(field.load()); }, [box, &field] { field = box->isChecked(); }, by);
    }
    // A whole-number control showing field + offset.
    template <class W, class T>
    void IntField(W *w, core::TShared<T> &field, TStoreBy by = TStoreBy::Apply, int offset = 0) {
        Bind([w, &field, offset] { w->setValue(static_cast<int>(field.load()) + offset); },
             [w, &field, offset] { field = static_cast<T>(w->value() - offset); }, by);
    }
    // A control showing field × scale (slider positions, percentages).
    template <class W, class T> void ScaledField(W *w, core::TShared<T> &field, double scale, TStoreBy by) {
        Bind([w, &field, scale] { w->setValue(static_cast<int>(std::lround(double(field.load()) * scale))); },
             [w, &field, scale] { field = static_cast<T>(w->value() / scale); }, by);
    }
    template <class T> void RealField(QDoubleSpinBox *w, core::TShared<T> &field, TStoreBy by = TStoreBy::Apply) {
        Bind([w, &field] { w->setValue(double(field.load())); }, [w, &field] { field = static_cast<T>(w->value()); },
             by);
    }
    void TextField(QLineEdit *edit, core::TSharedText &field, TStoreBy by = TStoreBy::Apply);
    void PointField(QSpinBox *x, QSpinBox *y, TSharedPoint &field);
    // The button whose number equals the field is checked; a number without a button leaves the
    // group as it was. Stores the checked number, -1 when none is.
    template <class T> void RadioField(QButtonGroup *group, core::TShared<T> &field, TStoreBy by = TStoreBy::Apply) {
        Bind(
            [group, &field] {
                if (QAbstractButton *b = group->button(static_cast<int>(field.load())))
                    b->setChecked(true);
            },
            [group, &field] { field = static_cast<T>(group->checkedId()); }, by);
    }

    TFrmSettings &dialog;
    QWidget *page;

private:
    QHBoxLayout *columns_;
    QFormLayout *column_ = nullptr;
    QFormLayout *outer_ = nullptr; // the column while a group is open
};

// Runs f when the control changes, from the user or from FormShow (the handlers check the guards).
void OnChange(QAbstractButton *w, std::function<void()> f);
void OnChange(QGroupBox *w, std::function<void()> f);
void OnChange(QSpinBox *w, std::function<void()> f);
void OnChange(QDoubleSpinBox *w, std::function<void()> f);
void OnChange(QSlider *w, std::function<void()> f);
void OnChange(QLineEdit *w, std::function<void()> f);
void OnChange(QComboBox *w, std::function<void()> f);
void OnChange(QButtonGroup *w, std::function<void()> f);
