#include "network.h"

#include "reasons.h"
#include "services.h"
#include "settings.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <optional>

namespace network {

QNetworkAccessManager& access() {
    return Services::current().network();
}

QNetworkReply* postToService(const QString& path, const QByteArray& jsonBody) {
    QNetworkRequest request(QUrl(serviceSettings().serviceBaseAddress + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/json; charset=utf-8"));
    return access().post(request, jsonBody);
}

QNetworkReply* postToServiceStreaming(const QString& path, const QByteArray& jsonBody,
                                      qint64 readBuffer) {
    QNetworkReply* reply = postToService(path, jsonBody);
    reply->setReadBufferSize(readBuffer);
    // Qt 6.4 drops this limit for a POST: the reply hands it to its HTTP thread only once it has
    // started the request, which happens in a queued call, so a limit set now is lost. Set it
    // again in the next queued call, right behind that start and before any answer can arrive.
    // Setting it when the headers are in is too late on a fast link: the body races ahead, and
    // hundreds of MB can pile up behind a slow disk. The headers' moment stays as a fallback.
    const auto bound = [reply, readBuffer] { reply->setReadBufferSize(readBuffer); };
    QTimer::singleShot(0, reply, bound);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, bound);
    return reply;
}

namespace {

std::optional<QUrl> remoteUrl(const QString& address) {
    QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    return url;
}

} // namespace

QNetworkReply* getRemote(const QString& address) {
    const std::optional<QUrl> url = remoteUrl(address);
    return url ? access().get(QNetworkRequest(*url)) : nullptr;
}

bool isRemote(const QString& address) {
    return remoteUrl(address).has_value();
}

void letGo(QNetworkReply* reply) {
    constexpr qint64 kMostDropped = 1024 * 1024;
    reply->setParent(&access());
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    if (reply->isFinished()) {
        reply->deleteLater();
        return;
    }
    const std::optional<int> status = statusOf(*reply);
    if (!status || (*status >= 200 && *status < 300)) {
        reply->abort();
        return;
    }
    auto dropped = std::make_shared<qint64>(0);
    const auto drop = [reply, dropped] {
        *dropped += reply->skip(reply->bytesAvailable());
        if (*dropped > kMostDropped)
            reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, drop);
    drop();
}

namespace {

constexpr char kMarkedError[] = "mediateka.error";
constexpr char kMarkedReason[] = "mediateka.reason";

// Whether a reply without a status met something at the address: not a refusal, a host not
// found, a time-out or our own abort, but a peer that closed, reset or spoke no HTTP (each
// system words that its own way).
bool closedWithoutAnswer(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return false;
    default:
        return true;
    }
}

QString portTaken() {
    return reason::ofServiceStart(Services::ServiceStart::PortTaken);
}

// What a question of the service's own (GET /status) heard: any answer in HTTP, something on
// the port that speaks no HTTP, or nothing.
enum class Heard { Answer, AnotherProgram, Nothing };
void askTheService(QObject* context, std::function<void(Heard)> then);

} // namespace

void markFailure(QNetworkReply* reply, const QString& error, const QString& reason) {
    reply->setProperty(kMarkedError, error);
    reply->setProperty(kMarkedReason, reason);
}

QString errorOf(const QNetworkReply& reply) {
    const QString marked = reply.property(kMarkedError).toString();
    return marked.isEmpty() ? reply.errorString() : marked;
}

QString reasonMarked(const QNetworkReply& reply) {
    return reply.property(kMarkedReason).toString();
}

void boundSilence(QNetworkReply* reply, Silence rule) {
    const int silenceMs = Services::current().durations.silenceMs;
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setInterval(silenceMs);
    const auto heard = [timer] { timer->start(); };
    QObject::connect(reply, &QNetworkReply::readyRead, timer, heard);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, heard);
    QObject::connect(reply, &QNetworkReply::uploadProgress, timer, heard);
    QObject::connect(reply, &QNetworkReply::downloadProgress, timer, heard);
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    const auto giveUp = [reply, silenceMs] {
        markFailure(reply,
                    QStringLiteral("the service sent nothing for %1 s").arg(silenceMs / 1000.0),
                    QStringLiteral("служба не отвечает"));
        reply->abort();
    };
    QObject::connect(timer, &QTimer::timeout, reply, [reply, timer, rule, giveUp] {
        if (reply->isFinished())
            return;
        if (rule == Silence::Fails)
            return giveUp();
        // Still at work, or gone? Any answer to a question of its own says it is there.
        askTheService(timer, [reply, timer, giveUp](Heard answer) {
            if (answer == Heard::Answer) {
                timer->start();
            } else if (timer->isActive()) {
                // the request has spoken meanwhile
            } else if (answer == Heard::AnotherProgram) {
                markFailure(reply, QStringLiteral("what answers there speaks no HTTP"),
                            portTaken());
                reply->abort();
            } else {
                giveUp();
            }
        });
    });
    timer->start();
}

namespace {

void askTheService(QObject* context, std::function<void(Heard)> then) {
    QNetworkReply* probe =
        access().get(QNetworkRequest(QUrl(serviceSettings().serviceBaseAddress + u"/status"_qs)));
    boundSilence(probe, Silence::Fails);
    QObject::connect(probe, &QNetworkReply::finished, context, [probe, then = std::move(then)] {
        then(statusOf(*probe) ? Heard::Answer
             : reasonMarked(*probe).isEmpty() && closedWithoutAnswer(probe->error())
                 ? Heard::AnotherProgram
                 : Heard::Nothing);
    });
    // Deleted however it ends, also when the context has gone first.
    QObject::connect(probe, &QNetworkReply::finished, probe, &QObject::deleteLater);
}

// Asks the application to start its service again; `again` once it listens, else `failed`
// with the user's words for why not. False when the application starts no service.
bool startServiceAgain(QObject* context, std::function<void()> again,
                       std::function<void(const QString& reason)> failed) {
    const auto& start = Services::current().startService;
    if (!start)
        return false;
    start(context,
          [again = std::move(again), failed = std::move(failed)](Services::ServiceStart outcome) {
              if (outcome == Services::ServiceStart::Listening)
                  return again();
              failed(reason::ofServiceStart(outcome));
          });
    return true;
}

} // namespace

void whenNoAnswer(const QNetworkReply& reply, bool mayStartAgain, QObject* context,
                  std::function<void()> again,
                  const std::function<void(const ClientFailure&)>& failed) {
    const QString error = errorOf(reply);
    const auto told = [error, failed](const QString& reason) { failed({error, reason}); };
    if (mayStartAgain && reply.error() == QNetworkReply::ConnectionRefusedError &&
        startServiceAgain(context, std::move(again), told))
        return;
    const QString now = reason::ofReply(reply);
    if (!reasonMarked(reply).isEmpty() || !closedWithoutAnswer(reply.error())) {
        QTimer::singleShot(0, context, [told, now] { told(now); });
        return;
    }
    askTheService(context, [told, now](Heard heard) {
        told(heard == Heard::AnotherProgram ? portTaken() : now);
    });
}

std::optional<int> statusOf(const QNetworkReply& reply) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

} // namespace network
