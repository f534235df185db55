// The column header above the monitor log. text() holds the caption; each of its column names is
// drawn over the column of the log lines it names, in the log's fixed-width font, so the columns
// line up whatever the two fonts' widths.
#ifndef KIVO_DEMO_COLUMNHEADERLABEL_H
#define KIVO_DEMO_COLUMNHEADERLABEL_H

#include <QLabel>

namespace kivo::demo {

class ColumnHeaderLabel final : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;
    // Character width of the log's font and the x, in this label, of the log's first column.
    // Until it is called the caption is drawn as a plain label.
    void alignTo(int charWidth, int firstColumnX);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int charWidth_ = 0;
    int firstColumnX_ = 0;
};

} // namespace kivo::demo

#endif
