#include "media_download.h"

#include "console.h"
#include "json_text.h"
#include "network.h"
#include "platform_services.h"
#include "settings.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>

namespace {

// One transfer from the service into a file. It lives as a child of the network manager until
// the reply has finished, so it ends its work whoever started it.
class Transfer : public QObject {
public:
    struct Target {
        QString endpoint;
        QString name;
        QString extension;
        QString successLine;
    };

    Transfer(const Target& target, const Json& body, QObject* receiver, SavedHandler done)
        : QObject(&network::access())
        , m_target(target)
        , m_receiver(receiver)
        , m_hasReceiver(receiver != nullptr)
        , m_done(std::move(done)) {
        const std::string text = toCompactJson(body);
        m_reply = network::postToServiceStreaming(m_target.endpoint,
                                                  QByteArray(text.data(), qsizetype(text.size())),
                                                  kDownloadReadBuffer);
        m_reply->setParent(this);
        connect(m_reply, &QNetworkReply::readyRead, this, &Transfer::onReadyRead);
        connect(m_reply, &QNetworkReply::finished, this, &Transfer::onFinished);
    }

private:
    int status() const {
        return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    // Opens the temporary file once the answer is known to be a 200; false ends the transfer.
    bool ensureOpen() {
        if (m_file)
            return true;
        const int code = status();
        if (code != 200) {
            fail(QString::number(code));
            return false;
        }
        const DownloadsPath target = downloadsFilePath(m_target.name, m_target.extension);
        if (target.path.isEmpty()) {
            fail(target.error);
            return false;
        }
        m_file = std::make_unique<QSaveFile>(target.path);
        if (!m_file->open(QIODevice::WriteOnly)) {
            fail(QStringLiteral("cannot write %1: %2").arg(target.path, m_file->errorString()));
            return false;
        }
        return true;
    }

    bool writeAvailable() {
        while (m_reply->bytesAvailable() > 0) {
            // The reply holds at most one read buffer: take it whole, without a copy.
            const QByteArray chunk = m_reply->readAll();
            if (m_file->write(chunk) != chunk.size()) {
                fail(QStringLiteral("cannot write %1: %2")
                         .arg(m_file->fileName(), m_file->errorString()));
                return false;
            }
            m_received += chunk.size();
        }
        return true;
    }

    void onReadyRead() {
        // A refused answer is judged once it has finished; its body is never read.
        if (m_ended || network::failedInTransport(*m_reply) || status() != 200)
            return;
        if (ensureOpen())
            writeAvailable();
    }

    void onFinished() {
        if (m_ended)
            return;
        if (network::failedInTransport(*m_reply))
            return fail(m_reply->errorString());
        if (!ensureOpen() || !writeAvailable())
            return;
        const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && announced.toLongLong() != m_received)
            return fail(QStringLiteral("the transfer broke off after %1 of %2 bytes")
                            .arg(m_received)
                            .arg(announced.toLongLong()));
        if (!m_file->commit())
            return fail(QStringLiteral("cannot write %1: %2")
                            .arg(m_file->fileName(), m_file->errorString()));
        console::line(m_target.successLine);
        end(true);
    }

    void fail(const QString& why) {
        if (m_ended)
            return;
        console::line(QStringLiteral("не мяу: ") + why);
        if (m_file)
            m_file->cancelWriting(); // the temporary file goes; the target stays as it was
        end(false);
    }

    void end(bool saved) {
        if (m_ended)
            return;
        m_ended = true;
        m_file.reset();
        if (!m_reply->isFinished())
            m_reply->abort(); // the rest of the body is not read
        if (m_done && (!m_hasReceiver || m_receiver))
            m_done(saved);
        deleteLater();
    }

    Target m_target;
    QPointer<QObject> m_receiver;
    bool m_hasReceiver;
    SavedHandler m_done;
    QNetworkReply* m_reply = nullptr;
    std::unique_ptr<QSaveFile> m_file;
    qint64 m_received = 0;
    bool m_ended = false;
};

Json urlBody(const QString& url) {
    Json body = Json::object();
    body["url"] = url.toStdString();
    return body;
}

} // namespace

QString idToUrl(const QString& id) {
    if (id.isEmpty())
        throw std::invalid_argument("ID cannot be empty");
    return serviceSettings().videoPageAddressPrefix +
           QString::fromLatin1(QUrl::toPercentEncoding(id, "-._~"));
}

DownloadsPath downloadsFilePath(const QString& name, const QString& extension) {
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QLatin1Char(':')))
        return {{}, QStringLiteral("the name \"%1\" is not a plain file name").arg(name)};
    const DownloadsFolder* folder = platform::downloadsFolder();
    if (!folder)
        return {{}, QStringLiteral("no Downloads folder service is registered")};
    QString path = folder->path();
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return {path + QLatin1Char('/') + name + extension, {}};
}

void download_video(const QString& url, const QString& name, QObject* receiver, SavedHandler done) {
    new Transfer({QStringLiteral("/download_video"), name, QStringLiteral(".mp4"),
                  QStringLiteral("мяу downloaded_video.mp4")},
                 urlBody(url), receiver, std::move(done));
}

void download_audio(const QString& url, const QString& name, QObject* receiver, SavedHandler done) {
    new Transfer({QStringLiteral("/download_audio"), name, QStringLiteral(".mp3"),
                  QStringLiteral("мяу downloaded_audio.mp3")},
                 urlBody(url), receiver, std::move(done));
}

void download_text(const QString& url, const QString& id, QObject* receiver, SavedHandler done) {
    Json body = Json::object();
    body["video_url"] = url.toStdString();
    body["video_id"] = id.toStdString();
    new Transfer({QStringLiteral("/transcribe_audio"), id, QStringLiteral(".txt"),
                  QStringLiteral("мяу %1.txt").arg(id)},
                 body, receiver, std::move(done));
}
