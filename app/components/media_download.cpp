#include "media_download.h"

#include "console.h"
#include "json_text.h"
#include "network.h"
#include "services.h"
#include "settings.h"
#include "write_back.h"

#include <QFileInfo>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>

#include <optional>
#include <vector>

namespace {

constexpr qint64 kWriteBackStep = 8LL * 1024 * 1024;

// Who waits for a transfer's outcome: a receiver that may be destroyed meanwhile (then it is not
// called), or nobody in particular.
struct Waiter {
    QPointer<QObject> receiver;
    bool hasReceiver = false;
    SavedHandler done;
};

// The transcriptions under way, by video: a second request for one of them joins it.
QHash<QString, QObject*>& transcriptions() {
    return Services::current().client.transcriptions;
}

// One transfer from the service into a file. It lives as a child of the network manager until
// the reply has finished, so it ends its work whoever started it.
class Transfer : public QObject {
public:
    struct Target {
        QString endpoint;
        QString name;
        QString extension;
        QString successLine;
        bool transcript = false; // may be empty; never replaces a file that is there
    };

    Transfer(const Target& target, const Json& body)
        : QObject(&network::access())
        , m_target(target) {
        if (m_target.transcript)
            transcriptions().insert(m_target.name, this);
        const std::string text = toCompactJson(body);
        m_reply = network::postToServiceStreaming(m_target.endpoint,
                                                  QByteArray(text.data(), qsizetype(text.size())),
                                                  kDownloadReadBuffer);
        m_reply->setParent(this);
        connect(m_reply, &QNetworkReply::readyRead, this, &Transfer::onReadyRead);
        connect(m_reply, &QNetworkReply::finished, this, &Transfer::onFinished);
    }

    void addWaiter(QObject* receiver, SavedHandler done) {
        if (done)
            m_waiters.push_back({receiver, receiver != nullptr, std::move(done)});
    }

private:
    std::optional<int> status() const { return network::statusOf(*m_reply); }

    // Opens the temporary file once the answer is known to be a 200; false ends the transfer.
    bool ensureOpen() {
        if (m_file)
            return true;
        if (const auto code = status(); code != 200) {
            fail(QString::number(code.value_or(0)));
            return false;
        }
        const DownloadsPath target = downloadsFilePath(m_target.name, m_target.extension);
        if (target.path.isEmpty()) {
            fail(target.error);
            return false;
        }
        m_path = target.path;
        m_file = std::make_unique<QSaveFile>(target.path);
        if (!m_file->open(QIODevice::WriteOnly)) {
            fail(QStringLiteral("cannot write %1: %2").arg(target.path, m_file->errorString()));
            return false;
        }
        const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid())
            write_back::reserve(*m_file, announced.toLongLong());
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
        // What is written goes to the disk as the body arrives, a few MiB at a time, rather
        // than all in the sync that ends the transfer.
        if (m_received - m_writtenBack >= kWriteBackStep) {
            write_back::start(*m_file, m_writtenBack, m_received - m_writtenBack);
            m_writtenBack = m_received;
        }
        return true;
    }

    void onReadyRead() {
        if (m_ended)
            return;
        const auto code = status();
        if (!code)
            return; // judged when it has finished
        // A refused answer ends here, whatever its body: nobody reads it, and a body larger
        // than the read buffer would otherwise hold the connection for ever.
        if (*code != 200)
            return fail(QString::number(*code));
        if (ensureOpen())
            writeAvailable();
    }

    void onFinished() {
        if (m_ended)
            return;
        const auto code = status();
        if (!code)
            return fail(m_reply->errorString());
        if (*code != 200)
            return fail(QString::number(*code));
        if (m_reply->error() != QNetworkReply::NoError) // the body broke off
            return fail(m_reply->errorString());
        if (!ensureOpen() || !writeAvailable())
            return;
        const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && announced.toLongLong() != m_received)
            return fail(QStringLiteral("the transfer broke off after %1 of %2 bytes")
                            .arg(m_received)
                            .arg(announced.toLongLong()));
        if (m_received == 0 && !m_target.transcript)
            return fail(QStringLiteral("the service sent no data"));
        if (m_target.transcript && QFileInfo::exists(m_path)) {
            // Saved edits come before a new answer. The check and the rename below run in one
            // step of the GUI thread, which is where the reader saves too.
            m_file->cancelWriting();
            console::line(QStringLiteral("%1%2 is kept: a transcript was there already")
                              .arg(m_target.name, m_target.extension));
            return end(true);
        }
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
        if (m_target.transcript && transcriptions().value(m_target.name) == this)
            transcriptions().remove(m_target.name);
        m_file.reset();
        if (!m_reply->isFinished())
            m_reply->abort(); // the rest of the body is not read
        for (const Waiter& waiter : m_waiters)
            if (!waiter.hasReceiver || waiter.receiver)
                waiter.done(saved);
        deleteLater();
    }

    Target m_target;
    std::vector<Waiter> m_waiters;
    QNetworkReply* m_reply = nullptr;
    QString m_path;
    std::unique_ptr<QSaveFile> m_file;
    qint64 m_received = 0;
    qint64 m_writtenBack = 0; // bytes whose write to the disk has been started
    bool m_ended = false;
};

// The transcription of the video under way, or nullptr.
Transfer* transcriptionOf(const QString& id) {
    return static_cast<Transfer*>(transcriptions().value(id)); // only transfers are put there
}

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
    const DownloadsFolder* folder = Services::current().downloads.get();
    if (!folder)
        return {{}, QStringLiteral("no Downloads folder service is registered")};
    QString path = folder->path();
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return {path + QLatin1Char('/') + name + extension, {}};
}

void download_video(const QString& url, const QString& name, QObject* receiver, SavedHandler done) {
    auto* transfer = new Transfer({QStringLiteral("/download_video"), name, QStringLiteral(".mp4"),
                                   QStringLiteral("мяу downloaded_video.mp4")},
                                  urlBody(url));
    transfer->addWaiter(receiver, std::move(done));
}

void download_audio(const QString& url, const QString& name, QObject* receiver, SavedHandler done) {
    auto* transfer = new Transfer({QStringLiteral("/download_audio"), name, QStringLiteral(".mp3"),
                                   QStringLiteral("мяу downloaded_audio.mp3")},
                                  urlBody(url));
    transfer->addWaiter(receiver, std::move(done));
}

void download_text(const QString& url, const QString& id, QObject* receiver, SavedHandler done) {
    if (Transfer* running = transcriptionOf(id)) {
        running->addWaiter(receiver, std::move(done));
        return;
    }
    Json body = Json::object();
    body["video_url"] = url.toStdString();
    body["video_id"] = id.toStdString();
    auto* transfer = new Transfer({QStringLiteral("/transcribe_audio"), id, QStringLiteral(".txt"),
                                   QStringLiteral("мяу %1.txt").arg(id), /*transcript=*/true},
                                  body);
    transfer->addWaiter(receiver, std::move(done));
}

bool transcriptionInFlight(const QString& id) {
    return transcriptions().contains(id);
}

bool whenTranscribed(const QString& id, QObject* receiver, SavedHandler done) {
    Transfer* running = transcriptionOf(id);
    if (!running)
        return false;
    running->addWaiter(receiver, std::move(done));
    return true;
}
