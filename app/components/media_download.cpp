#include "media_download.h"

#include "console.h"
#include "in_pool.h"
#include "json_text.h"
#include "network.h"
#include "reasons.h"
#include "services.h"
#include "settings.h"
#include "whole_file.h"

#include <QFileInfo>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>
#include <vector>

namespace {

constexpr qint64 kWriteBackStep = 8LL * 1024 * 1024;
// What arrives is gathered and written in writes of this size, in Qt's pool: Qt hands a body
// over some 26 KiB at a time, and a write() of each on the GUI thread took 41,599 system calls
// for 1 GiB. The pieces are written as they came, in one call (copied into the disk's blocks
// only where the file is written past the cache).
constexpr qsizetype kWriteStep = 2 * 1024 * 1024;
// Writes handed over and not yet done, at most: past them the reading pauses (the reply holds
// one read buffer, then the connection waits), so a slow disk never piles the body up in memory.
constexpr int kMostWritesPending = 2;

// The size from which a file is written past the system's cache: a gigabyte copied into the
// cache costs this kind of computer more time in the kernel than the disk takes to write it.
constexpr qint64 kPastTheCacheFrom = 32LL * 1024 * 1024;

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

// The media type of an answer, without its parameters, in small letters.
QByteArray mediaTypeOf(const QNetworkReply& reply) {
    const QByteArray type = reply.rawHeader("Content-Type");
    return type.left(type.indexOf(';')).trimmed().toLower();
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
        QString notFound = {};   // the reason for a 404, when the service's own says more
        // The extension is the answer's: ".mp3" for a sound, `extension` for anything else.
        // The success line then names the file.
        bool soundByAnswer = false;
    };

    Transfer(const Target& target, const Json& body)
        : QObject(&network::access())
        , m_target(target) {
        if (m_target.transcript)
            transcriptions().insert(m_target.name, this);
        const std::string text = toCompactJson(body);
        m_body = QByteArray(text.data(), qsizetype(text.size()));
        send();
    }

    void addWaiter(QObject* receiver, SavedHandler done) {
        if (done)
            m_waiters.push_back({receiver, receiver != nullptr, std::move(done)});
    }

private:
    std::optional<int> status() const { return network::statusOf(*m_reply); }

    void send() {
        m_reply = network::postToServiceStreaming(m_target.endpoint, m_body, kDownloadReadBuffer);
        m_reply->setParent(this);
        // The service may work for minutes before its first byte: a silence fails the transfer
        // only when the service does not answer a question of its own either.
        network::boundSilence(m_reply, network::Silence::AsksTheService);
        connect(m_reply, &QNetworkReply::readyRead, this, &Transfer::onReadyRead);
        connect(m_reply, &QNetworkReply::finished, this, &Transfer::onFinished);
    }

    // Opens the temporary file once the answer is known to be a 200; false ends the transfer.
    bool ensureOpen() {
        if (m_part)
            return true;
        if (const auto code = status(); code != 200) {
            fail(refusal(code.value_or(0)));
            return false;
        }
        const bool sound =
            m_target.soundByAnswer && mediaTypeOf(*m_reply) == QByteArrayLiteral("audio/mpeg");
        const DownloadsPath target =
            downloadsFilePath(m_target.name, sound ? QStringLiteral(".mp3") : m_target.extension);
        if (target.path.isEmpty()) {
            fail({target.error, QStringLiteral("имя файла недопустимо или нет папки «Загрузки»")});
            return false;
        }
        IoResult failure;
        m_part = PartFile::create(target.path, &failure);
        if (!m_part) {
            fail(onDiskFailure(failure));
            return false;
        }
        m_path = target.path;
        // What a killed download of the same file left goes first, beside the writing.
        onDisk([](PartFile& part) { removeLeftoverParts(part.target()); });
        const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid())
            onDisk([size = announced.toLongLong()](PartFile& part) {
                part.reserve(size);
                // A video is written once and played later: the cache would only be in the way.
                if (size >= kPastTheCacheFrom)
                    part.writePastTheCache();
            });
        return true;
    }

    // Runs work on the part file in Qt's thread pool, after the work asked for before: what may
    // wait for the disk (a slow USB stick, a network drive) never holds up the window.
    template <typename Work> void onDisk(Work work) {
        m_disk.add([part = m_part, work = std::move(work)] { work(*part); });
    }

    // Takes what the reply holds into the next write, unless as many writes as may wait do.
    void writeAvailable() {
        while (m_reply->bytesAvailable() > 0 && m_writesPending < kMostWritesPending) {
            // The reply holds at most one read buffer: take it whole, without a copy.
            // Kept as Qt hands it over, not copied: written with the others in one call.
            QByteArray chunk = m_reply->readAll();
            m_received += chunk.size();
            m_gatheredSize += chunk.size();
            m_gathered.push_back(std::move(chunk));
            if (m_gatheredSize >= kWriteStep)
                writeGathered();
        }
    }

    // Hands what is gathered to the pool as one write. A failure ends the transfer when it is
    // known; a write that lands lets the reading go on.
    void writeGathered() {
        if (m_gathered.empty())
            return;
        const qint64 size = std::exchange(m_gatheredSize, 0);
        // After a failed write nothing more is written, and the commit puts nothing in place.
        onDisk([pieces = std::exchange(m_gathered, {}), failure = m_writeFailure](PartFile& part) {
            if (*failure)
                *failure = part.write(std::span<const QByteArray>(pieces));
        });
        ++m_writesPending;
        m_queued += size;
        whenDone(this, m_disk.last(), [this](const QFuture<void>&) {
            --m_writesPending;
            if (!m_reading)
                return; // the commit, queued after it, tells the outcome
            if (!*m_writeFailure)
                return fail(onDiskFailure(*m_writeFailure));
            m_replyDone ? finishReading() : onReadyRead();
        });
        // What is written goes to the disk as the body arrives, a few MiB at a time, rather
        // than all in the flush that ends the transfer.
        if (m_queued - m_writtenBack >= kWriteBackStep) {
            onDisk([offset = m_writtenBack, length = m_queued - m_writtenBack](PartFile& part) {
                part.startWriteBack(offset, length);
            });
            m_writtenBack = m_queued;
        }
    }

    void onReadyRead() {
        if (!m_reading)
            return;
        const auto code = status();
        if (!code)
            return; // judged when it has finished
        // A refused answer ends here, whatever its body: nobody reads it, and a body larger
        // than the read buffer would otherwise hold the connection for ever.
        if (*code != 200)
            return fail(refusal(*code));
        if (ensureOpen())
            writeAvailable();
    }

    void onFinished() {
        if (!m_reading)
            return;
        const auto code = status();
        if (!code) {
            // Sent once more when the service beside the application has been started again.
            m_reading = false;
            const bool mayStartAgain = !std::exchange(m_retried, true);
            network::whenNoAnswer(
                *m_reply, mayStartAgain, this,
                [this] {
                    m_reply->disconnect(this);
                    std::exchange(m_reply, nullptr)->deleteLater();
                    m_reading = true;
                    send();
                },
                [this](const ClientFailure& failure) { fail(failure); });
            return;
        }
        if (*code != 200)
            return fail(refusal(*code));
        if (m_reply->error() != QNetworkReply::NoError) // the body broke off
            return fail({network::errorOf(*m_reply), kBrokeOff});
        if (!ensureOpen())
            return;
        m_replyDone = true;
        finishReading();
    }

    // Once the reply has finished: the rest of its body written, then the file put in place.
    // Called again as writes land while the reply still holds what waited for them.
    void finishReading() {
        writeAvailable();
        if (m_reply->bytesAvailable() > 0)
            return; // waits for a write to land
        writeGathered();
        const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && announced.toLongLong() != m_received)
            return fail({QStringLiteral("the transfer broke off after %1 of %2 bytes")
                             .arg(m_received)
                             .arg(announced.toLongLong()),
                         kBrokeOff});
        if (m_received == 0 && !m_target.transcript)
            return fail({QStringLiteral("the service sent no data"),
                         QStringLiteral("служба не прислала данных")});
        // The file goes in place off the GUI thread. A transcript never replaces a file that
        // is there (saved edits come before a new answer), decided in the one step that puts
        // it in place.
        m_reading = false;
        auto committed = std::make_shared<PartFile::Committed>();
        onDisk(
            [committed, replace = !m_target.transcript, failure = m_writeFailure](PartFile& part) {
                if (*failure) {
                    *committed = part.commit(replace);
                } else {
                    part.discard();
                    *committed = {PartFile::Commit::Failed, *failure, std::nullopt};
                }
            });
        whenDone(this, m_disk.last(), [this, committed](const QFuture<void>&) {
            switch (committed->outcome) {
            case PartFile::Commit::Done:
                console::line(m_target.soundByAnswer
                                  ? QStringLiteral("мяу ") + QFileInfo(m_path).fileName()
                                  : m_target.successLine);
                return end(true);
            case PartFile::Commit::TargetExists:
                console::line(QStringLiteral("%1%2 is kept: a transcript was there already")
                                  .arg(m_target.name, m_target.extension));
                return end(true);
            case PartFile::Commit::Failed:
                return fail(onDiskFailure(committed->failure));
            }
        });
    }

    static inline const QString kBrokeOff = QStringLiteral("передача прервалась");

    ClientFailure refusal(int status) const {
        if (status == 404 && !m_target.notFound.isEmpty())
            return {QString::number(status), m_target.notFound};
        return {QString::number(status), reason::ofStatus(status)};
    }
    static ClientFailure onDiskFailure(const IoResult& failure) {
        return {failure.error, reason::ofFile(failure)};
    }

    void fail(const ClientFailure& failure) {
        if (m_ended || m_failing)
            return;
        m_failing = true;
        m_reading = false;
        m_reason = failure.reason;
        console::line(QStringLiteral("не мяу: ") + failure.error);
        if (!m_part)
            return end(false);
        // The temporary file goes, after any work on it; the target stays as it was.
        onDisk([](PartFile& part) { part.discard(); });
        whenDone(this, m_disk.last(), [this](const QFuture<void>&) { end(false); });
    }

    void end(bool saved) {
        if (m_ended)
            return;
        m_ended = true;
        if (m_target.transcript && transcriptions().value(m_target.name) == this)
            transcriptions().remove(m_target.name);
        m_part.reset();
        m_reply->disconnect(this);
        network::letGo(std::exchange(m_reply, nullptr)); // the rest of the body is not kept
        const Saved outcome{saved, saved ? QString() : m_reason, saved ? m_path : QString()};
        for (const Waiter& waiter : m_waiters)
            if (!waiter.hasReceiver || waiter.receiver)
                waiter.done(outcome);
        deleteLater();
    }

    Target m_target;
    QByteArray m_body;
    bool m_retried = false;
    QString m_reason; // the user's words for the failure
    std::vector<Waiter> m_waiters;
    QNetworkReply* m_reply = nullptr;
    std::shared_ptr<PartFile> m_part;
    QString m_path;   // the target, once it is known
    PoolChain m_disk; // the work on the part file off the GUI thread, in order
    qint64 m_received = 0;
    std::vector<QByteArray> m_gathered; // received, not yet handed to the pool
    qint64 m_gatheredSize = 0;
    // The first write that failed, set in the pool; the work after it reads it there.
    std::shared_ptr<IoResult> m_writeFailure = std::make_shared<IoResult>();
    qint64 m_queued = 0;      // bytes handed to the pool to be written
    int m_writesPending = 0;  // of them, writes not yet done
    bool m_replyDone = false; // the reply has finished, all well
    qint64 m_writtenBack = 0; // bytes whose write to the disk has been started
    bool m_reading = true;    // until the body is judged
    bool m_failing = false;   // its temporary file is going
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

bool isPlainFileName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || QStringView(u"<>:\"/\\|?*").contains(c))
            return false;
    // Windows drops trailing dots and spaces, and takes a device's name, whatever follows its
    // first dot and in any case, for the device.
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return false;
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList kDevices = [] {
        QStringList devices{u"CON"_qs, u"PRN"_qs, u"AUX"_qs, u"NUL"_qs};
        for (int n = 1; n <= 9; ++n)
            devices << QStringLiteral("COM%1").arg(n) << QStringLiteral("LPT%1").arg(n);
        return devices;
    }();
    return !kDevices.contains(stem);
}

DownloadsPath downloadsFilePath(const QString& name, const QString& extension) {
    if (!isPlainFileName(name))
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

void download_subtitles(const QString& url, const QString& id, QObject* receiver,
                        SavedHandler done) {
    Json body = Json::object();
    body["video_url"] = url.toStdString();
    body["video_id"] = id.toStdString();
    body["format"] = "srt";
    auto* transfer = new Transfer({QStringLiteral("/subtitles"), id, QStringLiteral(".srt"),
                                   QStringLiteral("мяу %1.srt").arg(id), /*transcript=*/false,
                                   kNoTimedSubtitles},
                                  body);
    transfer->addWaiter(receiver, std::move(done));
}

void download_clip(const QString& url, const QString& name, double from, double to,
                   QObject* receiver, SavedHandler done) {
    Json body = urlBody(url);
    // Seconds as text, as every member of a body; QString::number knows no locale.
    body["from"] = QString::number(from, 'f', 1).toStdString();
    body["to"] = QString::number(to, 'f', 1).toStdString();
    Transfer::Target target{QStringLiteral("/download_clip"), name, QStringLiteral(".mp4"), {}};
    target.soundByAnswer = true;
    auto* transfer = new Transfer(target, body);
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
