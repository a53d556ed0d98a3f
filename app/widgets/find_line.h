#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

// A line that finds inside an editor's text, above it: Ctrl+F opens it (anywhere in `screen`,
// the search field of its top bar included), Enter or F3 goes to the next match and Shift+Enter or
// Shift+F3 to the previous, every match is highlighted and the current one more, "3 из 12" counts
// them, Escape closes it and gives the editor back its focus. Case and ё/е fold as the media
// service's search folds them. The highlights are the editor's extra selections: the text itself is
// never touched.
class FindLine : public QWidget {
    Q_OBJECT
public:
    FindLine(QPlainTextEdit* editor, QWidget* screen, QWidget* parent);

    // Opens the line (or selects its text when it is open) and takes the focus.
    void open();
    void close();
    void next();
    void previous();

    QLineEdit* field() const { return m_field; }
    QLabel* counter() const { return m_counter; }
    // Where the matches begin, in the editor's text, and which one is current (-1: none).
    const QList<int>& matches() const { return m_matches; }
    int current() const { return m_current; }

    // The text as the search compares it: each UTF-16 unit case-folded, ё as е, so that a
    // place in it is the same place in the text.
    static QString folded(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refind(); // after the query or the text changed
    void goTo(int index);
    void paint();

    QPlainTextEdit* m_editor;
    QLineEdit* m_field;
    QLabel* m_counter;
    QList<int> m_matches;
    int m_length = 0; // of every match: the query's
    int m_current = -1;
};
