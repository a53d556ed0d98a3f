#include "flow_row.h"

#include <QWidget>

#include <algorithm>

FlowRow::FlowRow(QWidget* parent, int spacing)
    : QLayout(parent)
    , m_gap(spacing) {}

FlowRow::~FlowRow() {
    while (QLayoutItem* item = takeAt(0))
        delete item;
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
    int y = area.y();
    QList<QLayoutItem*> line;
    int lineWidth = 0, lineHeight = 0;
    const auto endLine = [&] {
        if (line.isEmpty())
            return;
        if (place) {
            int x = area.x() + std::max(0, (area.width() - lineWidth) / 2);
            for (QLayoutItem* item : line) {
                const QSize size = item->sizeHint();
                item->setGeometry(QRect(QPoint(x, y + (lineHeight - size.height()) / 2), size));
                x += size.width() + m_gap;
            }
        }
        y += lineHeight + m_gap;
        line.clear();
        lineWidth = lineHeight = 0;
    };
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize size = item->sizeHint();
        if (!line.isEmpty() && lineWidth + m_gap + size.width() > area.width())
            endLine();
        lineWidth += (line.isEmpty() ? 0 : m_gap) + size.width();
        lineHeight = std::max(lineHeight, size.height());
        line.append(item);
    }
    endLine();
    const int taken = y - area.y() - (y > area.y() ? m_gap : 0);
    const QMargins margins = contentsMargins();
    return taken + margins.top() + margins.bottom();
}
