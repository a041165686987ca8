// The password confirmation: one typo in a masked field must not lock a whole tree away.
#include "ui/password_confirm.h"

#include <QByteArray>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/style.h"

namespace quillvane {

// Asks for a password a second time and compares it through a matcher supplied by the caller.
// run_password_confirm() blocks in exec() while the Encrypt button leads to accept(), which turns
// the field's text into secret bytes and goes on to the base class only on a match. Accepting and
// rejecting both end in done(), so the field is emptied there on either route.
SecretBytes password_bytes(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    SecretBytes secret(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    // The string_view borrows utf8's memory, so the wipe has to come after secret is built from
    // it.
    secure_wipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return secret;
}

PasswordConfirmDialog::PasswordConfirmDialog(QWidget* parent, int count, PasswordMatcher matches)
    : QDialog(parent), matches_(std::move(matches)) {
    setWindowTitle(QStringLiteral("Confirm password"));
    setModal(true);
    QVBoxLayout* layout = dark_dialog_body(this);
    prompt_label = new QLabel(QStringLiteral("Enter the password again to encrypt %1 files:").arg(count));
    layout->addWidget(prompt_label);

    auto* row = new QHBoxLayout();
    field = new QLineEdit();
    field->setEchoMode(QLineEdit::Password);
    field->setMinimumWidth(320);
    QPalette placeholder = field->palette();
    placeholder.setColor(QPalette::PlaceholderText, PLACEHOLDER_COLOUR);
    field->setPalette(placeholder);
    btn_show = new QPushButton(QStringLiteral("Show"));
    btn_show->setCheckable(true);
    btn_show->setFixedWidth(80);
    // An auto-default button takes over Enter while it has the focus; with this off, Enter still
    // goes to Encrypt.
    btn_show->setAutoDefault(false);
    connect(btn_show, &QPushButton::toggled, this, [this](bool show) {
        field->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
        btn_show->setText(show ? QStringLiteral("Hide") : QStringLiteral("Show"));
    });
    row->addWidget(field, 1);
    row->addWidget(btn_show);
    layout->addLayout(row);

    error_label = new QLabel();
    layout->addWidget(error_label);

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    btn_confirm = new QPushButton(QStringLiteral("Encrypt"));
    btn_confirm->setDefault(true);
    btn_cancel = new QPushButton(QStringLiteral("Cancel"));
    btn_cancel->setAutoDefault(false);
    connect(btn_confirm, &QPushButton::clicked, this, &PasswordConfirmDialog::accept);
    connect(btn_cancel, &QPushButton::clicked, this, &PasswordConfirmDialog::reject);
    actions->addWidget(btn_confirm);
    actions->addWidget(btn_cancel);
    layout->addLayout(actions);

    field->setFocus();
}

void PasswordConfirmDialog::accept() {
    bool same = false;
    {
        // The inner block ends the life of typed before the error is shown or the dialog closes,
        // leaving only the bool.
        const SecretBytes typed = password_bytes(field->text());
        same = matches_(typed);
    }
    if (!same) {
        // The base accept() is not called on this path, so done() does not run and the field has
        // to be cleared here.
        _clear_field();
        error_label->setText(QStringLiteral("The passwords do not match."));
        field->setFocus();
        return;
    }
    QDialog::accept();
}

void PasswordConfirmDialog::done(int result) {
    // Cleared before the base class ends the dialog, whatever the result code is.
    _clear_field();
    QDialog::done(result);
}

void PasswordConfirmDialog::_clear_field() {
    // Setting new text also drops the field's undo history, which holds what was typed.
    field->setText(QString());
}

bool run_password_confirm(QWidget* parent, int count, const PasswordMatcher& matches) {
    PasswordConfirmDialog dialog(parent, count, matches);
    // Any result other than Accepted, such as Cancel or Escape, comes back as false.
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace quillvane
