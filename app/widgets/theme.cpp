#include "theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPushButton>
#include <QResource>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// The size of the screens' text, the one the desktops of Windows and Linux use for theirs.
constexpr qreal kFontPointSize = 9;

class PressOnEnter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            key->modifiers() & ~Qt::KeypadModifier)
            return false;
        auto* button = static_cast<QAbstractButton*>(watched);
        if (button->isEnabled())
            button->click();
        return true;
    }
};

// Registers a compiled-in font where it lies in the executable: read through a file, its bytes
// would be copied whole into the heap (1.4 MiB for the two faces), and every page of both kept.
int addCompiledInFont(const QString& path) {
    const QResource resource(path);
    if (!resource.isValid())
        return -1;
    const QByteArray data =
        resource.compressionAlgorithm() == QResource::NoCompression
            ? QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()),
                                      qsizetype(resource.size()))
            : resource.uncompressedData();
    return QFontDatabase::addApplicationFontFromData(data);
}

// The system's own copy of the font, both faces (Debian's fonts-dejavu-core): the same font,
// with nothing to register. Registering one makes the font system read every glyph of it, a
// tenth of start-up's own work.
bool systemHasTheFont(const QString& family) {
    const QStringList styles = QFontDatabase::styles(family);
    return styles.contains(QStringLiteral("Book")) && styles.contains(QStringLiteral("Bold"));
}

} // namespace

void useApplicationFont() {
    static const bool loaded = [] {
        QString family = QStringLiteral("DejaVu Sans");
        if (!systemHasTheFont(family)) {
            const int regular = addCompiledInFont(QStringLiteral(":/fonts/DejaVuSans.ttf"));
            addCompiledInFont(QStringLiteral(":/fonts/DejaVuSans-Bold.ttf"));
            const QStringList families = QFontDatabase::applicationFontFamilies(regular);
            if (families.isEmpty())
                return false; // the system's font stays
            family = families.first();
        }
        QFont font(family);
        font.setPointSizeF(kFontPointSize);
        QApplication::setFont(font);
        return true;
    }();
    (void)loaded;
}

void pressOnEnter(QAbstractButton* button) {
    button->installEventFilter(new PressOnEnter(button));
}

QPushButton* makeActionButton(const QString& label, QWidget* parent) {
    auto* button = new QPushButton(label, parent);
    button->setFixedHeight(36);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(label);
    // The focus ring is the border, there in every state so that focusing changes no size; the
    // style's own focus rectangle would cut through the label.
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background: #FFEB3B; color: black; border: 2px solid transparent;"
        " border-radius: 18px; padding: 0 16px; outline: none; }"
        "QPushButton:focus { border-color: white; }"
        "QPushButton:pressed { background: #D4C431; }"
        "QPushButton:disabled { background: #5E5A3A; color: #2A2A2A; }"));
    pressOnEnter(button);
    return button;
}

QString scrollBarStyle() {
    return QStringLiteral("QScrollBar:vertical { background: %1; width: 8px; margin: 0; }"
                          "QScrollBar::handle:vertical { background: #616161; border-radius: 4px; "
                          "min-height: 40px; }"
                          "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                          "QScrollBar::add-page, QScrollBar::sub-page { background: %1; }")
        .arg(theme::screenShown.name());
}

QScrollArea* makeScrollArea(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    scroll->verticalScrollBar()->setStyleSheet(scrollBarStyle());
    scroll->setWidget(content);
    return scroll;
}

QString breakableText(const QString& text) {
    // Longer than any word of a language; the pieces are narrower than any line of the screens
    // even in the widest letters (Ж, Ш, W in bold).
    constexpr qsizetype kLongWord = 24;
    constexpr qsizetype kPiece = 8;
    QString out;
    out.reserve(text.size() + text.size() / kPiece);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && !text[end].isSpace())
            ++end;
        const qsizetype length = end - start;
        for (qsizetype i = 0; i < length; ++i) {
            if (length > kLongWord && i > 0 && i % kPiece == 0)
                out += QChar(0x200B); // zero-width space: a place to break
            out += text[start + i];
        }
        for (; end < text.size() && text[end].isSpace(); ++end)
            out += text[end];
        start = end;
    }
    return out;
}
