/*
 * Wraps a status text to the label's width, sizes the label to the lines and paints them itself.
 * Sizing and painting both take their lines from wrappedLines(), so they break the text alike at a
 * given width. setRoom() supplies the height limits; until then both are zero and setStatus()
 * leaves the size alone.
 */
#include "statuslabel.h"

#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

namespace kivo::demo {

void StatusLabel::setRoom(int lineHeight, int maxHeight) {
    baseHeight_ = lineHeight;
    maxHeight_ = std::max(lineHeight, maxHeight);
    // Runs the current text through again so that the new limits take effect at once.
    setStatus(text());
}

QStringList StatusLabel::wrappedLines() const {
    QStringList lines;
    const QString whole = text();
    if (whole.isEmpty()) return lines;
    QTextLayout layout(whole, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width());
        lines << whole.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

void StatusLabel::setStatus(const QString& status) {
    setText(status);
    const int lineSpacing = fontMetrics().lineSpacing();
    const int needed = static_cast<int>(wrappedLines().size()) * lineSpacing;
    // With limits 20 and 50 and a spacing of 15, three lines give 45; four need 60, get 50, and
    // the tooltip takes the whole text.
    const int height = std::clamp(needed, baseHeight_, std::max(baseHeight_, maxHeight_));
    if (height > 0) resize(width(), height);
    setToolTip(needed > this->height() ? status : QString());
    update();
}

void StatusLabel::paintEvent(QPaintEvent* event) {
    const QStringList lines = wrappedLines();
    if (lines.isEmpty()) return QLabel::paintEvent(event);
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics metrics(font());
    const int lineSpacing = metrics.lineSpacing();
    const int shown =
        std::clamp(height() / std::max(lineSpacing, 1), 1, static_cast<int>(lines.size()));
    // One line sits in the middle of the label's one-line height, as a plain label's text does;
    // several start at its top.
    const int top = std::max(0, (height() - shown * lineSpacing) / 2);
    for (int i = 0; i < shown; ++i) {
        QString line = lines[i];
        // The last shown line fits by itself, so the next line is joined on to overflow the width
        // and bring out the ellipsis.
        if (i == shown - 1 && shown < lines.size())
            line = metrics.elidedText(line + lines[i + 1], Qt::ElideRight, width());
        painter.drawText(0, top + i * lineSpacing + metrics.ascent(), line);
    }
}

} // namespace kivo::demo
