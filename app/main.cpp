#include "bundled_service.h"
#include "console.h"
#include "history.h"
#include "host_window.h"
#include "leftovers.h"
#include "my_app.h"
#include "services.h"
#include "settings.h"
#include "stop_signals.h"
#include "system_services.h"
#include "theme.h"

#include <QApplication>
#include <QLocale>

int main(int argc, char* argv[]) {
    platform::connectConsole();
    QApplication application(argc, argv);
    platform::quitOnStopRequests();
    // The application ships no translations: the toolkit's own texts stay in English.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    useApplicationFont();

    Services services;
    Services::install(&services);
    platform::registerServices(platform::defaultRegistrations(services), console::line);
    removeLeftoversOfEarlierRuns(); // in the pool: the window does not wait for it

    // Started from the folder it was unzipped into, the application starts the service beside
    // it; it ends when the window closes.
    BundledService service(QUrl(serviceSettings().serviceBaseAddress),
                           BundledService::programBesideApplication());
    service.start();
    // A copy of the application that started the service may close before this one does.
    services.startService = [&service](QObject* context, auto done) {
        service.startAgain(context, std::move(done));
    };

    MyApp window(services);
    showHostWindow(window, service);
    const int status = application.exec();
    finishHistoryWrites(); // an entry saved just before the window closed still lands
    return status;
}
