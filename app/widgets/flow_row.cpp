#include "flow_row.h"

#include <QWidget>

#include <algorithm>

FlowRow::FlowRow(QWidget* parent, int spacing)
    : QLayout(parent)
    , m_gap(spacing) {}

FlowRow::~FlowRow() {
    qDeleteAll(m_items);
}

void FlowRow::addItem(QLayoutItem* item) {
    m_items.append(item);
}

QLayoutItem* FlowRow::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

QLayoutItem* FlowRow::takeAt(int index) {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int FlowRow::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), /*place=*/false);
}

QSize FlowRow::minimumSize() const {
    // As narrow as the widest item: everything else wraps.
    QSize size;
    for (const QLayoutItem* item : m_items)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowRow::sizeHint() const {
    // Everything on one line.
    int width = 0, height = 0, shown = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        width += item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
        ++shown;
    }
    const QMargins margins = contentsMargins();
    return {width + std::max(0, shown - 1) * m_gap + margins.left() + margins.right(),
            height + margins.top() + margins.bottom()};
}

void FlowRow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, /*place=*/true);
}

int FlowRow::arrange(const QRect& rect, bool place) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    QList<QLayoutItem*> shown;
    for (QLayoutItem* item : m_items)
        if (!item->isEmpty())
            shown.append(item);
    const auto widthOf = [&](qsizetype from, qsizetype to) {
        int width = 0;
        for (qsizetype i = from; i < to; ++i)
            width += (i > from ? m_gap : 0) + shown[i]->sizeHint().width();
        return width;
    };
    // Where each line begins: as many as fit on each, first; then, when that takes more than
    // one line, the same number on every line (but the last) if they fit so, which looks
    // better than a line of three over a line of one.
    QList<qsizetype> starts;
    for (qsizetype i = 0; i < shown.size(); ++i)
        if (starts.isEmpty() || widthOf(starts.last(), i + 1) > area.width())
            starts.append(i);
    if (starts.size() > 1) {
        const qsizetype each = (shown.size() + starts.size() - 1) / starts.size();
        QList<qsizetype> even;
        for (qsizetype i = 0; i < shown.size(); i += each)
            even.append(i);
        bool fits = even.size() == starts.size();
        for (qsizetype line = 0; fits && line < even.size(); ++line)
            fits = widthOf(even[line], std::min(even[line] + each, shown.size())) <= area.width();
        if (fits)
            starts = even;
    }

    int y = area.y();
    for (qsizetype line = 0; line < starts.size(); ++line) {
        const qsizetype from = starts[line];
        const qsizetype to = line + 1 < starts.size() ? starts[line + 1] : shown.size();
        int height = 0;
        for (qsizetype i = from; i < to; ++i)
            height = std::max(height, shown[i]->sizeHint().height());
        if (place) {
            int x = area.x() + std::max(0, (area.width() - widthOf(from, to)) / 2);
            for (qsizetype i = from; i < to; ++i) {
                const QSize size = shown[i]->sizeHint();
                shown[i]->setGeometry(QRect(QPoint(x, y + (height - size.height()) / 2), size));
                x += size.width() + m_gap;
            }
        }
        y += height + (line + 1 < starts.size() ? m_gap : 0);
    }
    const QMargins margins = contentsMargins();
    return y - area.y() + margins.top() + margins.bottom();
}
