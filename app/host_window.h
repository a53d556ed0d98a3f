#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class BundledService;
class MyApp;

// What the host program gives the application's root window: the native caption
// («Медиатека»), a first size and place that fit the screen's available area, and on the
// window's message area what the start found wrong, which otherwise only a console would tell
// (a Windows user has none): the working folder without a usable assets/, the media service
// beside the application missing, its port another program's, the service ended.
void showHostWindow(MyApp& window, BundledService& service);

// The window's first geometry (its inner area): `wanted`, made smaller where the screen's
// `available` area cannot hold it with the native `frame` around it, and centred there.
QRect firstWindowGeometry(QSize wanted, const QRect& available, const QMargins& frame);
