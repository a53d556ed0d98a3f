#pragma once

#include <QColor>

// The colours that every screen sets for itself.
namespace theme {

inline const QColor screenBackground = QColor::fromRgba(0xEA0E0E0E);
// What a screen shows: screenBackground over the black beneath it. A widget that fills itself
// with this (opaque) colour looks see-through and can be scrolled by moving its pixels.
inline const QColor screenShown = QColor(0x0D, 0x0D, 0x0D);
inline const QColor bottomBar = QColor(0, 0, 0);
inline const QColor searchFill = QColor(0x30, 0x30, 0x30);
inline const QColor placeholder = QColor(0x9E, 0x9E, 0x9E);
inline const QColor accent = QColor(0xFF, 0xEB, 0x3B); // yellow: top-bar button, current screen
inline const QColor inactiveIcon = QColor(0x9E, 0x9E, 0x9E);
inline const QColor card = QColor(0x42, 0x42, 0x42); // grey shade 800
inline const QColor pictureFailed = QColor(0x75, 0x75, 0x75);
inline const QColor pictureLoading = QColor(0x30, 0x30, 0x30);
inline const QColor text = QColor(0xFF, 0xFF, 0xFF);
inline const QColor brokenEntry = QColor(0x5D, 0x23, 0x23);

} // namespace theme

// The application's own font (DejaVu Sans, compiled in) for every widget, so that the screens
// look the same on every system, whatever fonts it has. Call it once the QApplication exists;
// a second call does nothing.
void useApplicationFont();

class QAbstractButton;
class QString;
class QPushButton;
class QScrollArea;
class QWidget;

// Enter and Return press the button while it has the focus, as Space does.
void pressOnEnter(QAbstractButton* button);

// The yellow rounded push button of the screens' actions, with a black label that is also its
// accessible name.
QPushButton* makeActionButton(const QString& label, QWidget* parent);

// The text with a place to break (a zero-width space) every few letters of a word too long for
// any line, for a word-wrapped QLabel, which never breaks inside a word: such a word would
// otherwise widen the label, and the screen with it, past the window.
QString breakableText(const QString& text);

// The style sheet of the screens' vertical scroll bars: a thin grey handle on the screen's
// colour, opaque.
QString scrollBarStyle();

// A frameless, see-through vertical scroll area that sizes its content to its width, with the
// screens' scroll bar.
QScrollArea* makeScrollArea(QWidget* content, QWidget* parent);
