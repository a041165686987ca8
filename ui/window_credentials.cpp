// The window's folder, password, key-file and parameter handlers.
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>

#include <exception>

#include "common/log.h"
#include "common/text.h"
#include "jobs/key_file.h"
#include "ui/folder_text.h"
#include "ui/parameters.h"
#include "ui/password_confirm.h"
#include "ui/strength.h"
#include "ui/window.h"

namespace quillvane {

namespace {

const QString KEY_FILTER = QStringLiteral("Key Files (*.key);;All Files (*)");

// Goes through UTF-8, which is what toStdString yields, so names outside ASCII do not depend on
// the system's narrow encoding.
std::filesystem::path path_from_qstring(const QString& text) {
    return path_from_utf8(text.toStdString());
}

// For display only: the separators are turned into the platform's own, while loaded_key_path keeps
// the path itself.
QString native_text(const std::filesystem::path& p) {
    return QDir::toNativeSeparators(QString::fromStdString(path_utf8(p)));
}

}  // namespace

FileDialogs toolkit_file_dialogs() {
    FileDialogs d;
    d.existing_directory = [](QWidget* parent, const QString& title, const QString& dir) {
        return QFileDialog::getExistingDirectory(parent, title, dir);
    };
    d.open_file = [](QWidget* parent, const QString& title, const QString& dir, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, title, dir, filter);
    };
    // An existing name is never replaced (a free variant is taken), so the dialog offers no replacing.
    d.save_file = [](QWidget* parent, const QString& title, const QString& dir, const QString& filter) {
        return QFileDialog::getSaveFileName(parent, title, dir, filter, nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    };
    d.confirm_password = run_password_confirm;
    return d;
}

void Window::choose_folder() {
    // The dialog opens in the folder already typed, when there is one.
    const QString typed = _expand_home(folder_edit->text().trimmed(), QDir::homePath());
    // The empty test comes first, so an empty field is never looked up as a folder. Empty text or
    // a path that is not an existing folder opens the dialog in the current directory.
    const bool typed_exists = !typed.isEmpty() && _is_existing_folder(path_from_qstring(typed));
    const QString folder = dialogs.existing_directory(this, QStringLiteral("Choose Folder"),
                                                      typed_exists ? typed : QDir::currentPath());
    // Cancelling leaves the field and the status line as they were.
    if (folder.isEmpty()) {
        return;
    }
    folder_edit->setText(folder);
    info(QStringLiteral("Selected folder: ") + folder);
}

void Window::toggle_password_visibility() {
    // The button's checked state is the only record of visibility; its text names what the next
    // press will do.
    const bool show = btn_toggle_pw->isChecked();
    pw_edit->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
    btn_toggle_pw->setText(show ? QStringLiteral("Hide") : QStringLiteral("Show"));
}

// A loaded key outranks the text: while loaded_key is set, the meter keeps describing the key
// whatever the password field holds.
void Window::update_strength(const QString& text) {
    if (loaded_key) {
        _show_key_strength();
        return;
    }
    // The number and the bar's length come from the bit count; the warning and the colour come
    // from separate advice on the same text.
    const int bits = password_entropy_bits(text);
    bits_label->setText(QStringLiteral("Entropy: %1 bits").arg(bits));
    str_bar->setValue(strength_to_percent(bits));
    const StrengthAdvice advice = password_advice(text);
    strength_warning->setText(advice.warning);
    _set_strength_level(advice.level);
}

void Window::_show_key_strength() {
    str_bar->setValue(100);
    bits_label->setText(QStringLiteral("Entropy: 32-byte key (100%)"));
    strength_warning->clear();
    _set_strength_level(StrengthLevel::STRONG);
}

void Window::_set_strength_level(StrengthLevel level) {
    const char* name = strength_level_name(level);
    // An unchanged level ends here, which spares a style refresh on each edit of the password.
    // Before the first call the property is unset and reads as empty text, so a named level gets
    // through.
    if (str_bar->property("level").toString() == QLatin1String(name)) {
        return;
    }
    // The style sheet reads the property when the bar is polished again.
    str_bar->setProperty("level", QString::fromLatin1(name));
    str_bar->style()->unpolish(str_bar);
    str_bar->style()->polish(str_bar);
    str_bar->update();
}

// Takes ownership of the key and replaces one loaded earlier. The password text stays in its
// disabled field, so clear_loaded_key can bring it back into use.
void Window::_enter_key_mode(SecretBytes key, const std::filesystem::path& path) {
    loaded_key = std::move(key);
    loaded_key_path = path;
    key_path_edit->setText(native_text(path));
    pw_edit->setEnabled(false);
    // A key file needs no derivation.
    cb_derive_once->setEnabled(false);
    _show_key_strength();
}

void Window::load_key_from_file() {
    const QString chosen = dialogs.open_file(this, QStringLiteral("Choose Key File"), QString(), KEY_FILTER);
    if (chosen.isEmpty()) {
        return;
    }
    const std::filesystem::path path = path_from_qstring(chosen);
    try {
        // The file is read before _enter_key_mode runs, so a read that throws leaves an earlier
        // key, its path and the controls untouched.
        _enter_key_mode(read_key_file(path), path);
    } catch (const std::exception& e) {
        info(QStringLiteral("Failed to load key: ") + QString::fromStdString(e.what()));
        return;
    }
    info(QStringLiteral("Key loaded from file (password field disabled)."));
}

void Window::clear_loaded_key() {
    // The key must go before update_strength is called below, which would otherwise show the key's
    // full meter again instead of rating the password.
    loaded_key.reset();
    loaded_key_path.reset();
    key_path_edit->clear();
    pw_edit->setEnabled(true);
    cb_derive_once->setEnabled(true);
    update_strength(pw_edit->text());
    info(QStringLiteral("Key cleared \u2014 you can use a password."));
}

void Window::generate_key_to_file() {
    const QString chosen =
        dialogs.save_file(this, QStringLiteral("Save Key File"), QStringLiteral("mykey.key"), KEY_FILTER);
    if (chosen.isEmpty()) {
        return;
    }
    // Declared outside the try block so that the result outlives it; past the catch it always
    // holds a value.
    std::optional<NewKeyFile> written;
    try {
        written.emplace(write_new_key_file(path_from_qstring(chosen), KeyNaming::NEXT_FREE));
    } catch (const std::exception& e) {
        // Nothing was published and nothing changes; the user learns why instead of seeing silence.
        log_warning("Key file not saved: %s", std::string(e.what()));
        info(QStringLiteral("Failed to save key: ") + QString::fromStdString(e.what()));
        return;
    }
    // The path comes from the result, not from the dialog: with NEXT_FREE the file may have been
    // written under another name than the chosen one.
    const std::filesystem::path final_path = written->path;
    _enter_key_mode(std::move(written->key), final_path);
    info(QStringLiteral("Key saved: ") + native_text(final_path) + QStringLiteral(" \u2014 ") +
         QString::fromUtf8(KEY_SAVED_ADVICE));
}

void Window::restore_argon_defaults() {
    a_t_edit->setText(QString::number(DEFAULT_ARGON_T));
    a_m_edit->setText(QString::number(DEFAULT_ARGON_M));
    a_p_edit->setText(QString::number(DEFAULT_ARGON_P));
    // chunk_values and chunk_buttons run in parallel, so the index of the default size is also
    // that of its button.
    for (std::size_t i = 0; i < chunk_values.size(); ++i) {
        if (chunk_values[i] == DEFAULT_CHUNK_MIB) {
            chunk_buttons[i]->setChecked(true);
        }
    }
}

// One invalid field discards all three values. The fallback also checks the default chunk button,
// so _start_job, which calls _chunk_bytes afterwards, then gets the default chunk size too.
std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> Window::_read_params() {
    const auto params = _parse_argon_params(a_t_edit->text(), a_m_edit->text(), a_p_edit->text());
    if (params) {
        return {params->t, params->m, params->p};
    }
    info(QStringLiteral("Invalid Argon2 parameters \u2014 restored defaults."));
    restore_argon_defaults();
    return {DEFAULT_ARGON_T, DEFAULT_ARGON_M, DEFAULT_ARGON_P};
}

std::uint64_t Window::_chunk_bytes() const {
    for (std::size_t i = 0; i < chunk_buttons.size(); ++i) {
        if (chunk_buttons[i]->isChecked()) {
            // Widened to 64 bits before multiplying: 4096 MiB gives 4294967296 bytes, which would
            // wrap to 0 in 32 bits.
            return std::uint64_t{chunk_values[i]} * 1048576U;
        }
    }
    return DEFAULT_CHUNK_BYTES;
}

}  // namespace quillvane
