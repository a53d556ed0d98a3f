#include "host_window.h"

#include "assets_folder.h"
#include "bundled_service.h"
#include "message_area.h"
#include "my_app.h"
#include "reasons.h"

#include <QGuiApplication>
#include <QScreen>

#include <memory>

namespace {

// The application's own size, for a tall phone-like column of cards.
constexpr QSize kWantedSize(560, 880);
// The native frame is not known before the window is first shown: room for a caption and the
// borders as Windows 10 and 11 draw them (Qt scales these with the screen).
constexpr QMargins kFrame(8, 32, 8, 8);
// The service's and the working folder's problems stay four times as long as other messages:
// nothing the user did brought them, so the user may not be looking yet.
constexpr int kStartMessagePeriods = 4;

// A failure of a start again is the request's to tell: it tells it with the request.
void tellServiceProblems(MyApp& window, BundledService& service) {
    auto started = std::make_shared<bool>(false);
    auto told = [&window, &service, started](BundledService::State state) {
        if (state == BundledService::State::Started)
            *started = true;
        if (service.startingAgain() ||
            (state != BundledService::State::NoProgram && state != BundledService::State::Failed))
            return;
        const Services::ServiceStart failure = service.failure();
        const QString text =
            failure == Services::ServiceStart::Failed
                ? (*started ? QStringLiteral("Служба завершила работу")
                            : QStringLiteral("Служба не запустилась"))
                : QStringLiteral("Служба не запущена: ") + reason::ofServiceStart(failure);
        window.messages()->post(text, kStartMessagePeriods);
        *started = false;
    };
    QObject::connect(&service, &BundledService::stateChanged, &window, told);
    told(service.state());
}

} // namespace

QRect firstWindowGeometry(QSize wanted, const QRect& available, const QMargins& frame) {
    const QSize room = available.size().shrunkBy(frame);
    const QSize size = wanted.boundedTo(room).expandedTo(QSize(1, 1));
    const QPoint inner(available.left() + frame.left() + (room.width() - size.width()) / 2,
                       available.top() + frame.top() + (room.height() - size.height()) / 2);
    return {inner, size};
}

void showHostWindow(MyApp& window, BundledService& service) {
    // With the root window's own title empty, the system shows the application's name.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Медиатека"));
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect geometry =
        screen ? firstWindowGeometry(kWantedSize, screen->availableGeometry(), kFrame)
               : QRect(QPoint(), kWantedSize);
    window.resize(geometry.size());
    window.move(geometry.topLeft() - QPoint(kFrame.left(), kFrame.top())); // the frame's corner
    window.show();
    if (const QString problem = assetsFolderProblem(); !problem.isEmpty())
        window.messages()->post(problem, kStartMessagePeriods);
    tellServiceProblems(window, service);
}
