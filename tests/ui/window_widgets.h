// The window's widgets as the tests reach them: found by their object names (the names the window's
// code uses), so that the window keeps them private. A missing name fails the test at once.
#pragma once

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSizeGrip>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <vector>

#include "common/limits.h"
#include "ui/elided_label.h"

namespace quillvane::test {

// Gives UI tests typed pointers to a window's child widgets through one object. child looks each
// one up by object name and type and aborts when nothing matches, so a pointer it returns is never
// null. The constructor runs these lookups in member order, then fills two vectors: the chunk
// buttons, whose names are built from the choices in MiB, and the stepper buttons, matched by
// accessible name. The window must be fully built first. It keeps ownership of the widgets, so the
// pointers hold only as long as they live.
template <typename T>
T* child(const QObject& parent, const char* name) {
    // The search covers all descendants and filters on type too: a QLabel named folder_edit would
    // not satisfy child<QLineEdit>.
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) {
        qFatal("no %s named %s", T::staticMetaObject.className(), name);
    }
    return found;
}

// container has to stay declared ahead of container_layout: members are initialised in declaration
// order, and the layout is read through container.
struct WindowWidgets {
    explicit WindowWidgets(const QWidget& w)
        : container(child<QFrame>(w, "container")),
          container_layout(qobject_cast<QVBoxLayout*>(container->layout())),
          titlebar(child<QFrame>(w, "titlebar")),
          title_label(child<QLabel>(w, "title_label")),
          btn_min(child<QPushButton>(w, "btn_min")),
          btn_close(child<QPushButton>(w, "btn_close")),
          folder_edit(child<QLineEdit>(w, "folder_edit")),
          btn_browse(child<QPushButton>(w, "btn_browse")),
          pw_edit(child<QLineEdit>(w, "pw_edit")),
          btn_toggle_pw(child<QPushButton>(w, "btn_toggle_pw")),
          str_bar(child<QProgressBar>(w, "str_bar")),
          bits_label(child<QLabel>(w, "bits_label")),
          strength_warning(child<QLabel>(w, "strength_warning")),
          key_path_edit(child<QLineEdit>(w, "key_path_edit")),
          btn_load_key(child<QPushButton>(w, "btn_load_key")),
          btn_gen_key(child<QPushButton>(w, "btn_gen_key")),
          btn_clear_key(child<QPushButton>(w, "btn_clear_key")),
          cb_use_filter(child<QCheckBox>(w, "cb_use_filter")),
          filter_edit(child<QLineEdit>(w, "filter_edit")),
          cb_hide_meta(child<QCheckBox>(w, "cb_hide_meta")),
          cb_minlog(child<QCheckBox>(w, "cb_minlog")),
          cb_backup(child<QCheckBox>(w, "cb_backup")),
          cb_verify(child<QCheckBox>(w, "cb_verify")),
          cb_derive_once(child<QCheckBox>(w, "cb_derive_once")),
          param_frame(child<QFrame>(w, "param_frame")),
          a_t_edit(child<QLineEdit>(w, "a_t_edit")),
          a_m_edit(child<QLineEdit>(w, "a_m_edit")),
          a_p_edit(child<QLineEdit>(w, "a_p_edit")),
          chunk_group(child<QButtonGroup>(w, "chunk_group")),
          btn_defaults(child<QPushButton>(w, "btn_defaults")),
          middle_scroll(child<QScrollArea>(w, "middle")),
          size_grip(child<QSizeGrip>(w, "size_grip")),
          op_label(child<ElidedLabel>(w, "op_label")),
          total_bar(child<QProgressBar>(w, "total_bar")),
          byte_label(child<ElidedLabel>(w, "byte_label")),
          byte_bar(child<QProgressBar>(w, "byte_bar")),
          btn_encrypt(child<QPushButton>(w, "btn_encrypt")),
          btn_decrypt(child<QPushButton>(w, "btn_decrypt")),
          btn_cancel(child<QPushButton>(w, "btn_cancel")) {
        // Stored in the order of CHUNK_CHOICES_MIB, so an index in one fits the other. A choice of
        // 4 would be looked up as "chunk_4".
        for (const std::uint32_t mib : CHUNK_CHOICES_MIB) {
            const QByteArray name = QByteArray("chunk_") + QByteArray::number(mib);
            chunk_buttons.push_back(child<QPushButton>(w, name.constData()));
        }
        // Up then down, for t, m and p: found by what they announce.
        for (const char* letter : {"t", "m", "p"}) {
            // The loop order fixes the index: t takes 0 and 1, m 2 and 3, p 4 and 5, with the
            // increase button at the even one. Swapping loops or verbs would change which button
            // an index means.
            for (const char* verb : {"Increase ", "Decrease "}) {
                const QString name = QString::fromLatin1(verb) + QString::fromLatin1(letter);
                for (QToolButton* b : w.findChildren<QToolButton*>()) {
                    // The whole name has to be equal, so other tool buttons found by the same
                    // search are passed over.
                    if (b->accessibleName() == name) {
                        _stepper_buttons.push_back(b);
                    }
                }
            }
        }
        // The steppers do not go through child, so a missing name goes unnoticed until this count:
        // three letters times two verbs give 6.
        if (_stepper_buttons.size() != 6) {
            qFatal("%zu stepper buttons, expected 6", _stepper_buttons.size());
        }
    }

    QFrame* container;
    QVBoxLayout* container_layout;
    QFrame* titlebar;
    QLabel* title_label;
    QPushButton* btn_min;
    QPushButton* btn_close;
    QLineEdit* folder_edit;
    QPushButton* btn_browse;
    QLineEdit* pw_edit;
    QPushButton* btn_toggle_pw;
    QProgressBar* str_bar;
    QLabel* bits_label;
    QLabel* strength_warning;
    QLineEdit* key_path_edit;
    QPushButton* btn_load_key;
    QPushButton* btn_gen_key;
    QPushButton* btn_clear_key;
    QCheckBox* cb_use_filter;
    QLineEdit* filter_edit;
    QCheckBox* cb_hide_meta;
    QCheckBox* cb_minlog;
    QCheckBox* cb_backup;
    QCheckBox* cb_verify;
    QCheckBox* cb_derive_once;
    QFrame* param_frame;
    QLineEdit* a_t_edit;
    QLineEdit* a_m_edit;
    QLineEdit* a_p_edit;
    QButtonGroup* chunk_group;
    QPushButton* btn_defaults;
    // Its object name is "middle", unlike the other widgets fetched in the initialiser list, whose
    // object names equal their member names.
    QScrollArea* middle_scroll;
    QSizeGrip* size_grip;
    // Typed as ElidedLabel, not QLabel, so a test can compare shown_text() with the full text()
    // and read tooltip_text().
    ElidedLabel* op_label;
    QProgressBar* total_bar;
    ElidedLabel* byte_label;
    QProgressBar* byte_bar;
    QPushButton* btn_encrypt;
    QPushButton* btn_decrypt;
    QPushButton* btn_cancel;
    std::vector<QPushButton*> chunk_buttons;
    std::vector<QToolButton*> _stepper_buttons;
};

}  // namespace quillvane::test
