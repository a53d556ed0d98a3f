// The start-up anchor: the least a Qt Widgets window that shows a line of text costs, linked
// with QtWidgets only (no QtNetwork, nothing of ours). Prints "painted" on standard error at
// its first painted frame, then quits, as bench_screens startup does.

#include <QApplication>
#include <QLabel>
#include <QPaintEvent>

#include <cstdio>

namespace {

class Line final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override {
        QLabel::paintEvent(event);
        if (m_painted)
            return;
        m_painted = true;
        std::fputs("painted\n", stderr); // bench/run's clock stops here
        std::fflush(stderr);
        QCoreApplication::quit();
    }

private:
    bool m_painted = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Line line(QStringLiteral("Введите запрос в поле «Поиск»"));
    line.resize(480, 900);
    line.show();
    return app.exec();
}
