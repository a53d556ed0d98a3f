#pragma once

#include <QTimer>
#include <QWidget>

// An indeterminate progress spinner: an arc that turns while the widget is visible.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return kSize; }

    static constexpr QSize kSize{48, 48};

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_timer;
    int m_angle = 0;
};
