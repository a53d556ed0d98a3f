#include "find_line.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextBlock>

FindLine::FindLine(QPlainTextEdit* editor, QWidget* screen, QWidget* parent)
    : QWidget(parent)
    , m_editor(editor) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 6);
    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(QStringLiteral("Найти в тексте"));
    m_field->setAccessibleName(QStringLiteral("Найти в тексте"));
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: #1E1E1E; color: white;"
                                          " border: 1px solid #616161; border-radius: 6px;"
                                          " padding: 4px 8px; font-size: 14px; }"));
    m_counter = new QLabel(this);
    m_counter->setMinimumWidth(90);
    m_counter->setStyleSheet(QStringLiteral("QLabel { color: #BDBDBD; font-size: 14px; }"));
    m_counter->setAccessibleName(QStringLiteral("Совпадения"));
    row->addWidget(m_field, 1);
    row->addWidget(m_counter);
    hide();

    // Ctrl+F and F3 wherever the focus is on the screen; Enter, Escape in the line itself.
    const auto onScreen = [screen](const QKeySequence& keys) {
        auto* shortcut = new QShortcut(keys, screen);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        return shortcut;
    };
    connect(onScreen(QKeySequence::Find), &QShortcut::activated, this, &FindLine::open);
    connect(onScreen(QKeySequence(Qt::Key_F3)), &QShortcut::activated, this, &FindLine::next);
    connect(onScreen(QKeySequence(Qt::SHIFT | Qt::Key_F3)), &QShortcut::activated, this,
            &FindLine::previous);
    connect(m_field, &QLineEdit::textChanged, this, &FindLine::refind);
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        if (isVisible())
            refind();
    });
    m_field->installEventFilter(this);
}

QString FindLine::folded(const QString& text) {
    QString out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i].toCaseFolded();
        out[i] = c == QChar(u'ё') ? QChar(u'е') : c;
    }
    return out;
}

void FindLine::open() {
    if (!isVisible()) {
        QWidget::show();
        refind();
    }
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
}

void FindLine::close() {
    m_editor->setFocus(Qt::OtherFocusReason); // before the line hides, which would pass it on
    hide();
    m_matches.clear();
    m_current = -1;
    paint();
}

void FindLine::next() {
    if (!isVisible())
        return open();
    if (!m_matches.isEmpty())
        goTo((m_current + 1) % int(m_matches.size()));
}

void FindLine::previous() {
    if (!isVisible())
        return open();
    if (!m_matches.isEmpty())
        goTo((m_current - 1 + int(m_matches.size())) % int(m_matches.size()));
}

void FindLine::refind() {
    const QString query = folded(m_field->text());
    m_matches.clear();
    m_length = int(query.size());
    if (!query.isEmpty()) {
        const QString text = folded(m_editor->toPlainText());
        for (qsizetype at = text.indexOf(query); at >= 0; at = text.indexOf(query, at + 1))
            m_matches.append(int(at));
    }
    // The first match from the cursor on is the current one.
    const int cursor = m_editor->textCursor().selectionStart();
    m_current = -1;
    for (int i = 0; i < m_matches.size() && m_current < 0; ++i)
        if (m_matches[i] >= cursor)
            m_current = i;
    if (m_current < 0 && !m_matches.isEmpty())
        m_current = 0;
    if (m_current >= 0)
        goTo(m_current);
    else
        paint();
}

void FindLine::goTo(int index) {
    m_current = index;
    QTextCursor cursor(m_editor->document());
    cursor.setPosition(m_matches[index]);
    cursor.setPosition(m_matches[index] + m_length, QTextCursor::KeepAnchor);
    m_editor->setTextCursor(cursor);
    m_editor->ensureCursorVisible();
    paint();
}

void FindLine::paint() {
    QList<QTextEdit::ExtraSelection> marks;
    marks.reserve(m_matches.size());
    for (int i = 0; i < m_matches.size(); ++i) {
        QTextEdit::ExtraSelection mark;
        mark.cursor = QTextCursor(m_editor->document());
        mark.cursor.setPosition(m_matches[i]);
        mark.cursor.setPosition(m_matches[i] + m_length, QTextCursor::KeepAnchor);
        mark.format.setBackground(i == m_current ? QColor(0xFF, 0xB3, 0x00)
                                                 : QColor(0x6D, 0x4C, 0x00));
        mark.format.setForeground(i == m_current ? QColor(Qt::black) : QColor(Qt::white));
        marks.append(mark);
    }
    m_editor->setExtraSelections(marks);
    if (m_field->text().isEmpty())
        m_counter->clear();
    else if (m_matches.isEmpty())
        m_counter->setText(QStringLiteral("Не найдено"));
    else
        m_counter->setText(QStringLiteral("%1 из %2").arg(m_current + 1).arg(m_matches.size()));
}

bool FindLine::eventFilter(QObject* watched, QEvent* event) {
    // Escape in the line closes the line: the screen's Escape (back) is not asked.
    if (watched == m_field && event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        event->accept();
        return true;
    }
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            close();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            (key->modifiers() & Qt::ShiftModifier) ? previous() : next();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
