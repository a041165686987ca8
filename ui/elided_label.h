// A one-line label for paths and names: it never widens the window, elides its text in the middle to the
// width it has and shows the whole text as its tooltip.
#pragma once

#include <QLabel>

namespace quillvane {

class ElidedLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);

    // text() keeps the whole text; only the painting is elided.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The text as painted at the current width: whole, or shortened in the middle with "…".
    QString shown_text() const;
    // What hovering shows: the tooltip set on the label, else the whole text when it is elided.
    QString tooltip_text() const;

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quillvane
