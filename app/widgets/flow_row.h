#pragma once

#include <QLayout>
#include <QList>

// A row of buttons that wraps: as many as fit on a line, each line centred, the gaps between
// them kept. A screen whose actions do not fit a narrow window shows them on two lines rather
// than making the window wider than the user asked for.
class FlowRow : public QLayout {
public:
    explicit FlowRow(QWidget* parent = nullptr, int spacing = 12);
    ~FlowRow() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Lays the items out in `rect` (only measures when `place` is false); the height taken.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> m_items;
    int m_gap;
};
