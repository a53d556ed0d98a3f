#include "app_window.h"

#include <QTest>

AppWindow::AppWindow(QSize size) {
    app.resize(size);
    app.show();
    if (!QTest::qWaitForWindowExposed(&app))
        qWarning("the window was not exposed");
}
