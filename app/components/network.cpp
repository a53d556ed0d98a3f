#include "network.h"

#include "reasons.h"
#include "services.h"
#include "settings.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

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

QNetworkReply* getRemote(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return nullptr;
    return access().get(QNetworkRequest(url));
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
        QNetworkReply* probe = access().get(
            QNetworkRequest(QUrl(serviceSettings().serviceBaseAddress + u"/status"_qs)));
        probe->setParent(timer);
        boundSilence(probe, Silence::Fails);
        QObject::connect(probe, &QNetworkReply::finished, timer, [reply, probe, timer, giveUp] {
            probe->deleteLater();
            if (statusOf(*probe)) {
                timer->start();
            } else if (timer->isActive()) {
                // the request has spoken meanwhile
            } else if (reasonMarked(*probe).isEmpty() && closedWithoutAnswer(probe->error())) {
                // What answers there speaks no HTTP: another program holds the port.
                markFailure(
                    reply, QStringLiteral("what answers there speaks no HTTP"),
                    QStringLiteral("порт %1 занят другой программой").arg(probe->url().port(80)));
                reply->abort();
            } else {
                giveUp();
            }
        });
    });
    timer->start();
}

bool startServiceAgain(QObject* context, std::function<void()> again,
                       std::function<void(const QString& reason)> failed) {
    const auto& start = Services::current().startService;
    if (!start)
        return false;
    start(context,
          [again = std::move(again), failed = std::move(failed)](Services::ServiceStart outcome) {
              switch (outcome) {
              case Services::ServiceStart::Listening:
                  return again();
              case Services::ServiceStart::NoProgram:
                  return failed(QStringLiteral("служба не найдена рядом с приложением"));
              case Services::ServiceStart::PortTaken:
                  return failed(QStringLiteral("порт %1 занят другой программой")
                                    .arg(QUrl(serviceSettings().serviceBaseAddress).port(80)));
              case Services::ServiceStart::Failed:
                  return failed(QStringLiteral("служба не отвечает"));
              }
          });
    return true;
}

void explainNoAnswer(const QNetworkReply& reply, QObject* context,
                     std::function<void(const QString& reason)> told) {
    const QString now = reason::ofReply(reply);
    if (!reasonMarked(reply).isEmpty() || !closedWithoutAnswer(reply.error())) {
        QTimer::singleShot(0, context, [told = std::move(told), now] { told(now); });
        return;
    }
    const QUrl address = reply.url();
    QNetworkReply* probe =
        access().get(QNetworkRequest(QUrl(serviceSettings().serviceBaseAddress + u"/status"_qs)));
    boundSilence(probe, Silence::Fails);
    QObject::connect(
        probe, &QNetworkReply::finished, context, [probe, address, now, told = std::move(told)] {
            probe->deleteLater();
            const bool anotherProgram = !statusOf(*probe) && closedWithoutAnswer(probe->error());
            told(anotherProgram
                     ? QStringLiteral("порт %1 занят другой программой").arg(address.port(80))
                     : now);
        });
    // A context gone first: the probe goes with the manager's other replies.
    QObject::connect(probe, &QNetworkReply::finished, probe, &QObject::deleteLater);
}

bool foundNothingListening(const QNetworkReply& reply) {
    return reply.error() == QNetworkReply::ConnectionRefusedError && !statusOf(reply);
}

std::optional<int> statusOf(const QNetworkReply& reply) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

} // namespace network
