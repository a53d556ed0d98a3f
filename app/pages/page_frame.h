#pragma once

#include <QWidget>

class MessageArea;
class QLineEdit;
class QPushButton;
class QToolButton;

// The frame drawn around every screen's body: a top bar with the logo, the search field and one
// button ("Теги" or "Назад"), the body, and a bottom bar with Home and History. The frame only
// reports what the user did; the screen (through the Navigator) decides what it means.
class PageFrame : public QWidget {
    Q_OBJECT
public:
    enum class TopButton { Tags, Back };
    // Which bottom button marks the current screen; that button does nothing when pressed.
    enum class Current { None, Home, History };

    // `footer`, when given, is the screen's own bottom row of buttons: it stays in place under
    // the window's messages while the body gives way to them.
    PageFrame(TopButton topButton, Current current, QWidget* body, QWidget* parent = nullptr,
              QWidget* footer = nullptr);

    // A screen's frame: made around the body (and footer) and filling the screen.
    static PageFrame* around(QWidget* screen, TopButton topButton, Current current, QWidget* body,
                             QWidget* footer = nullptr);

    // Places the window's message area under the body (above the screen's footer and the
    // bottom bar), taking it from the frame that held it; the body gives way while it shows.
    void holdMessages(MessageArea* messages);

    QLineEdit* searchField() const { return m_search; }
    QPushButton* topButton() const { return m_topButton; }
    QToolButton* homeButton() const { return m_home; }
    QToolButton* historyButton() const { return m_history; }
    Current current() const { return m_current; }
    TopButton topButtonKind() const { return m_topButtonKind; }

    static constexpr int kBottomBarHeight = 58;

signals:
    // Enter in the search field: the whole text exactly as typed, also when empty.
    void searchSubmitted(const QString& text);
    void topButtonPressed();
    void homePressed();    // never emitted while Home marks the current screen
    void historyPressed(); // never emitted while History marks the current screen

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* makeTopBar(TopButton topButton);
    QWidget* makeBottomBar();
    QToolButton* makeBottomButton(const QString& iconName, const QString& name, bool highlighted);

    Current m_current;
    TopButton m_topButtonKind;
    QLineEdit* m_search = nullptr;
    QPushButton* m_topButton = nullptr;
    QToolButton* m_home = nullptr;
    QToolButton* m_history = nullptr;
};
