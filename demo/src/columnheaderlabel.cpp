#include "columnheaderlabel.h"

#include <QPainter>
#include <QStringList>

#include <iterator>

namespace kivo::demo {

namespace {

// Log columns in characters: [first, last) of each field of a monitor line, as MonitorLine
// writes them ("hh:mm:ss | 00001 | 00004 | 4 | 1 | 0 | 128 ").
struct Column {
    int first;
    int last;
};
constexpr Column HeaderColumns[] = {{0, 8}, {11, 16}, {19, 24}, {27, 28}, {31, 32}, {35, 36}};
constexpr int NamedColumns = static_cast<int>(std::size(HeaderColumns));
constexpr int DataColumn = 39;

} // namespace

void ColumnHeaderLabel::alignTo(int charWidth, int firstColumnX) {
    charWidth_ = charWidth;
    firstColumnX_ = firstColumnX;
    update();
}

void ColumnHeaderLabel::paintEvent(QPaintEvent* event) {
    const QStringList names = text().split(u' ', Qt::SkipEmptyParts);
    if (charWidth_ <= 0 || names.size() <= NamedColumns) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics metrics(font());
    const int baseline = (height() + metrics.ascent() - metrics.descent()) / 2;
    for (int i = 0; i < NamedColumns; ++i) {
        const Column c = HeaderColumns[i];
        const int centre = firstColumnX_ + (c.first + c.last) * charWidth_ / 2;
        painter.drawText(centre - metrics.horizontalAdvance(names[i]) / 2, baseline, names[i]);
    }
    // The data bytes' caption is the rest of the text after the last named column.
    const QString rest = names.mid(NamedColumns).join(u' ');
    painter.drawText(firstColumnX_ + DataColumn * charWidth_, baseline, rest);
}

} // namespace kivo::demo
