// Asks for the password a second time before an encryption replaces the user's files.
#pragma once

#include <QDialog>
#include <QString>

#include "engine/secret.h"
#include "ui/window.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace quillvane {

// A password's text as secret UTF-8 bytes, as a job uses it; the intermediate buffer is wiped.
SecretBytes password_bytes(const QString& text);

// A small modal dialog in the window's style: a masked field with its own Show button, "Encrypt" (also
// Enter) and "Cancel" (also Escape). Encrypt with a copy that does not match keeps the dialog open with
// "The passwords do not match." and the field cleared. The typed text is held as SecretBytes only while
// it is compared, and the field is emptied whenever the dialog closes; nothing of it is logged.
class PasswordConfirmDialog : public QDialog {
    Q_OBJECT
  public:
    PasswordConfirmDialog(QWidget* parent, int count, PasswordMatcher matches);

    QLabel* prompt_label = nullptr;
    QLineEdit* field = nullptr;
    QPushButton* btn_show = nullptr;
    QLabel* error_label = nullptr;
    QPushButton* btn_confirm = nullptr;
    QPushButton* btn_cancel = nullptr;

  public slots:
    // Compares the typed copy; closes only when it matches.
    void accept() override;
    void done(int result) override;

  private:
    void _clear_field();
    PasswordMatcher matches_;
};

// The toolkit's side of the seam: runs the dialog modally; true when a typed copy matched.
bool run_password_confirm(QWidget* parent, int count, const PasswordMatcher& matches);

}  // namespace quillvane
