// The status line: a label that shows whatever status it is given in full.
//
// The text wraps within the label's width, at blanks or, for a long word such as a device path,
// anywhere; the label grows downward from its one-line height as far as the room it is given.
// A text that does not fit even there ends in an ellipsis on its last shown line and is shown
// whole in the tooltip. text() always holds the whole status.
#ifndef KIVO_DEMO_STATUSLABEL_H
#define KIVO_DEMO_STATUSLABEL_H

#include <QLabel>
#include <QStringList>

namespace kivo::demo {

class StatusLabel final : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;

    // The label's one-line height and the tallest it may grow to, in pixels.
    void setRoom(int lineHeight, int maxHeight);
    // Sets the text and sizes the label to show it.
    void setStatus(const QString& text);
    // The text split into the lines it is drawn in at the label's width.
    QStringList wrappedLines() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int baseHeight_ = 0;
    int maxHeight_ = 0;
};

} // namespace kivo::demo

#endif
