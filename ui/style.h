// The window's one style sheet: a dark theme set on the container frame and inherited by every control.
#pragma once

#include <QColor>
#include <QString>

class QDialog;
class QVBoxLayout;

namespace quillvane {

// The style sheet text; rules of equal weight are listed so that the later one wins where both apply.
QString window_style_sheet();

// Gives a dialog the window's dark body: a "container" frame that carries the style sheet and fills the
// dialog. Returns the frame's layout, with the window's margins and spacing, for the dialog's content.
QVBoxLayout* dark_dialog_body(QDialog* dialog);

// Placeholder text colour of the line edits. Qt releases before 6.5 take it only from the palette, so the
// window sets it on each field's own palette (the style sheet would otherwise derive it from the text).
inline const QColor PLACEHOLDER_COLOUR{0x77, 0x77, 0x77};

}  // namespace quillvane
