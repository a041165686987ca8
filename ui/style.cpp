// The window's style sheet, rule by rule.
#include "ui/style.h"

#include <QDialog>
#include <QFrame>
#include <QPalette>
#include <QVBoxLayout>
#include <QtGlobal>

namespace quillvane {

// Builds the dark theme as one style sheet text and dresses a bare dialog in it. The sheet goes on
// an inner frame, from which it cascades to whatever is later placed in the returned layout, while
// the dialog around that frame is coloured through its palette alone. The main window puts the
// same text on its own container, so a changed rule shows in both places. No state is kept between
// calls: the text is put together afresh each time.
QVBoxLayout* dark_dialog_body(QDialog* dialog) {
    // Works on a copy of the dialog's palette, so roles other than Window keep their colours;
    // setColor without a group covers the active, inactive and disabled states together.
    QPalette dark = dialog->palette();
    dark.setColor(QPalette::Window, QColor(0x1f, 0x1f, 0x1f));
    dialog->setPalette(dark);
    // The frame's 12px rounded corners leave small areas of the dialog uncovered. The dialog's own
    // fill shows there, and 0x1f1f1f equals the frame's #1f1f1f, so the two colours must change
    // together.
    dialog->setAutoFillBackground(true);
    auto* container = new QFrame(dialog);
    // The sheet selects the frame by this name; under another name it would lose its fill, border
    // and rounding.
    container->setObjectName(QStringLiteral("container"));
    container->setStyleSheet(window_style_sheet());
    // A widget holds one layout, and Qt refuses a second, so the dialog must arrive without one.
    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(container);
    auto* layout = new QVBoxLayout(container);
    // These margins and the spacing repeat the figures in the Window constructor; change them in
    // both places to keep dialogs and window alike.
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);
    // The layout belongs to the frame and the frame to the dialog, so the caller adds content but
    // never deletes it.
    return layout;
}

// Order matters among rules of equal weight, property by property. A checked push button with the
// focus takes its border from :focus, #8fb8d8 instead of #777777, but keeps the #3a3a3a background
// of :checked, because the focus rule sets no background.
QString window_style_sheet() {
    // The text is built in pieces because a preprocessor directive cannot portably stand inside a
    // macro's argument, and QStringLiteral is a macro. The * rule has the lowest weight, so the
    // 10px font of the stepper buttons wins over its 13px.
    QString sheet = QStringLiteral(
        "* { font-size: 13px; }\n"
        "QFrame#container { background: #1f1f1f; border: 1px solid #3a3a3a; border-radius: 12px; }\n"
        "QLabel, QCheckBox { color: #CCCCCC; }\n");
    // Placeholder colour: Qt 6.4 does not know this property (and warns); the window sets the palette.
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    sheet += QStringLiteral("QLineEdit { placeholder-text-color: #777777; }\n");
#endif
    // More specific selectors win wherever they stand: a disabled, checked box matches :disabled
    // with no image, yet :disabled:checked brings the tick back. The steppers' square left corners
    // meet fields whose right corners are squared through the argon-stepped property;
    // _wrap_with_steppers sets it before the field is placed, and a later change would need a
    // repolish to show. The icon paths resolve only once the resource is registered, which the
    // Window constructor does first.
    sheet += QStringLiteral(
        "QLineEdit { background: #151515; color: #CCCCCC; border: 1px solid #3a3a3a; border-radius: 7px;"
        " padding: 8px 10px; selection-background-color: #3a3a3a; selection-color: #ffffff; }\n"
        "QLineEdit:hover { border-color: #4a4a4a; }\n"
        "QLineEdit:focus { border-color: #7a7a7a;"
        " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #161616, stop:1 #141414); }\n"
        "QLineEdit:disabled { color: #888888; background: #1a1a1a; border-color: #2e2e2e; }\n"
        "QPushButton { color: #CCCCCC; background: #2b2b2b; border: 1px solid #444444; border-radius: 8px;"
        " padding: 9px 12px; }\n"
        "QPushButton:hover { background: #3a3a3a; }\n"
        "QPushButton:pressed { background: #2b2b2b; border-color: #555555; }\n"
        "QPushButton:disabled { color: #888888; background: #242424; border-color: #333333; }\n"
        "QPushButton:checked { background: #3a3a3a; border: 1px solid #777777; }\n"
        "QToolButton { color: #CCCCCC; background: #2b2b2b; border: 1px solid #444444; border-radius: 8px;"
        " padding: 0px; }\n"
        "QToolButton:hover { background: #3a3a3a; }\n"
        "QToolButton:pressed { background: #2b2b2b; }\n"
        "QToolButton:disabled { color: #888888; background: #242424; border-color: #333333; }\n"
        "QToolButton#argonStepUp, QToolButton#argonStepDown { font-size: 10px; min-width: 16px;"
        " padding: 0px 4px; }\n"
        "QToolButton#argonStepUp { border-top-right-radius: 6px; border-top-left-radius: 0px;"
        " border-bottom-left-radius: 0px; border-bottom-right-radius: 0px; }\n"
        "QToolButton#argonStepDown { border-bottom-right-radius: 6px; border-top-left-radius: 0px;"
        " border-top-right-radius: 0px; border-bottom-left-radius: 0px; }\n"
        "QLineEdit[argon-stepped=\"true\"] { border-top-right-radius: 0px; border-bottom-right-radius: 0px; "
        "}\n"
        "QProgressBar { color: #CCCCCC; text-align: center; border: 1px solid #3a3a3a; border-radius: 7px;"
        " background: #151515; height: 18px; }\n"
        "QProgressBar::chunk { border-radius: 7px;"
        " background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #22557d, stop:1 #4f8fb8); }\n"
        "QCheckBox::indicator { width: 16px; height: 16px; }\n"
        "QCheckBox::indicator:unchecked { border: 1px solid #555555; background: #1a1a1a; border-radius: "
        "3px; }\n"
        "QCheckBox::indicator:unchecked:hover { border-color: #777777; background: #222222; }\n"
        "QCheckBox::indicator:checked { border: 1px solid #3f8bbe; background: #3f8bbe;"
        " image: url(:/icons/check_12px_light.svg); border-radius: 3px; }\n"
        "QCheckBox::indicator:checked:hover { border-color: #579bca; background: #579bca; }\n"
        "QCheckBox::indicator:indeterminate { border: 1px solid #3f8bbe; background: #3f8bbe;"
        " image: url(:/icons/minus_12px_light.svg); border-radius: 3px; }\n"
        "QCheckBox:disabled { color: #888888; }\n"
        "QCheckBox::indicator:disabled { border-color: #2e2e2e; background: #1f1f1f; image: none; }\n"
        "QCheckBox::indicator:disabled:checked { border-color: #2a4c69; background: #2a4c69;"
        " image: url(:/icons/check_12px_light.svg); }\n"
        // The keyboard's place: a light accent border on the focused button or check box, last so that it
        // shows over the checked and hover rules.
        "QPushButton:focus, QToolButton:focus { border: 1px solid #8fb8d8; }\n"
        "QCheckBox:focus { color: #ffffff; }\n"
        "QCheckBox::indicator:focus { border: 1px solid #8fb8d8; }\n"
        // Tooltips carry whole paths and the failed files: dark as the window.
        "QToolTip { color: #CCCCCC; background: #2b2b2b; border: 1px solid #444444; padding: 4px; }\n"
        // The results table: dark rows, a light accent on the selection and on the focused table.
        "QTableView { color: #CCCCCC; background: #151515; alternate-background-color: #1a1a1a;"
        " gridline-color: #2e2e2e; border: 1px solid #3a3a3a; border-radius: 7px;"
        " selection-background-color: #2a4c69; selection-color: #ffffff; }\n"
        "QTableView:focus { border-color: #8fb8d8; }\n"
        "QHeaderView::section { color: #CCCCCC; background: #2b2b2b; border: none;"
        " border-right: 1px solid #3a3a3a; border-bottom: 1px solid #3a3a3a; padding: 4px 6px; }\n"
        // The scrolling middle part on small screens: a slim dark bar without arrow buttons.
        "QScrollArea#middle, QWidget#middle_body { background: transparent; }\n"
        "QScrollBar:vertical { background: #1f1f1f; width: 10px; margin: 0px; }\n"
        "QScrollBar::handle:vertical { background: #3a3a3a; border-radius: 4px; min-height: 24px; }\n"
        "QScrollBar::handle:hover { background: #4a4a4a; }\n"
        "QScrollBar:horizontal { background: #1f1f1f; height: 10px; margin: 0px; }\n"
        "QScrollBar::handle:horizontal { background: #3a3a3a; border-radius: 4px; min-width: 24px; }\n"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }\n"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n");
    return sheet;
}

}  // namespace quillvane
