// Elision in the middle keeps both ends of a path visible: the folder it starts from and the file name.
#include "ui/elided_label.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace quillvane {

namespace {

// Wide enough for a few characters on either side of the "…"; the layout gives the label the rest.
constexpr int MIN_WIDTH = 40;

}  // namespace

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

QSize ElidedLabel::sizeHint() const {
    return {MIN_WIDTH, QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {MIN_WIDTH, QLabel::minimumSizeHint().height()};
}

QString ElidedLabel::shown_text() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

QString ElidedLabel::tooltip_text() const {
    if (!toolTip().isEmpty()) {
        return toolTip();
    }
    return shown_text() == text() ? QString() : text();
}

bool ElidedLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        const QString tip = tooltip_text();
        if (tip.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, this);
        }
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
    // The frame and background as any label (the style sheet's), then the text, elided.
    QFrame::paintEvent(event);
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(),
                          shown_text(), foregroundRole());
}

}  // namespace quillvane
