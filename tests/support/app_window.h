#pragma once

#include "main_page.h"
#include "my_app.h"
#include "navigator.h"
#include "services.h"
#include "theme.h"

#include <QSize>

// The whole application window over the installed registry, shown and exposed (offscreen in
// the tests): the screens as a user meets them. The registry's folders and servers are set up
// before it, since its first main screen reads the results file at once.
class AppWindow {
public:
    explicit AppWindow(QSize size = {480, 900});

    Navigator& navigator() const { return *app.navigator(); }
    // The first main screen, the one the window opens with.
    MainPage& main() const { return *app.findChild<MainPage*>(); }
    template <typename Screen> Screen* top() const {
        return qobject_cast<Screen*>(navigator().top());
    }

private:
    bool m_fontInUse = (useApplicationFont(), true); // before the window, as main() does

public:
    MyApp app{Services::current()};
};
