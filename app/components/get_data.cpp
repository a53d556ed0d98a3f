#include "get_data.h"

#include "charset.h"
#include "console.h"
#include "in_pool.h"
#include "network.h"
#include "reasons.h"
#include "services.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// How much of a search answer's body Qt may hold before the reading waits for us.
constexpr qint64 kSearchReadBuffer = 1024 * 1024;

// The largest search answer taken: far above any real one (100,000 entries are 35 MB), and what
// keeps a runaway or hostile answer from filling memory (on Windows the heap commits what it
// takes). Past it the search fails.
constexpr qint64 kMostAnswer = 512LL * 1024 * 1024;

// The size from which the results file is written past the system's cache.
constexpr qsizetype kPastTheCacheFrom = 8 * 1024 * 1024;

ClientFailure answerTooLarge() {
    return {QStringLiteral("the answer is larger than %1 MiB").arg(kMostAnswer / (1024 * 1024)),
            QStringLiteral("ответ службы слишком велик")};
}

VideoList emptyList() {
    return std::make_shared<const CardList>();
}

// An answer's body as it arrived: the pieces as Qt handed them over, joined in the pool. (Joined
// as they came, on the GUI thread, the answer's growth copied what had arrived so far, up to
// 14 MB at a step.)
class BodyPieces {
public:
    qint64 size() const { return m_size; }
    void take(QNetworkReply& reply) {
        QByteArray piece = reply.readAll();
        if (piece.isEmpty())
            return;
        m_size += piece.size();
        m_pieces.push_back(std::move(piece));
    }
    // In the pool. The pieces are copied side by side: the fresh memory's first touch is what
    // costs, and each core takes its share of it (one thread: 25 ms for 28 MB).
    QByteArray joined() && {
        if (m_pieces.size() == 1)
            return std::move(m_pieces.front());
        QByteArray whole(m_size, Qt::Uninitialized);
        std::vector<QFuture<void>> copies;
        qsizetype at = 0;
        for (const QByteArray& piece : m_pieces) {
            copies.push_back(QtConcurrent::run([&piece, to = whole.data() + at] {
                std::memcpy(to, piece.constData(), size_t(piece.size()));
            }));
            at += piece.size();
        }
        // Waiting on the pool from the pool is safe: a copy not yet started runs here.
        for (QFuture<void>& copy : copies)
            copy.waitForFinished();
        m_pieces.clear();
        return whole;
    }

private:
    std::vector<QByteArray> m_pieces;
    qint64 m_size = 0;
};

// An answer decoded, with the results file's next content already on the disk beside it when
// the answer is the list in the writer's form: what is left is putting it in place.
struct Decoded {
    SearchAnswer answer;
    std::shared_ptr<PartFile> staged;
};

// Writes a 200 answer's body beside the results file, its write-back started, while the body
// is decoded on another thread; nothing when that cannot be done (the write at the end then
// says why).
std::shared_ptr<PartFile> stage(const QString& path, const QByteArray& body) {
    removeLeftoverParts(path); // a killed search's, or a killed copy's
    IoResult failure;
    std::shared_ptr<PartFile> file = PartFile::create(path, &failure);
    if (!file)
        return nullptr;
    // Copying a large answer into the system's cache costs more than writing it to the disk
    // (60 ms for 28 MB on one thread, against 10 past the cache); its next reader is the next
    // start, which reads its beginning first.
    if (body.size() >= kPastTheCacheFrom)
        file->writePastTheCache();
    if (!file->write(body))
        return nullptr;
    file->startWriteBack(0, body.size());
    return file;
}

Decoded decode(int status, const QByteArray& contentType, BodyPieces pieces, const QString& path) {
    const QByteArray body = std::move(pieces).joined();
    QFuture<std::shared_ptr<PartFile>> staging;
    if (status == 200)
        staging = QtConcurrent::run(stage, path, body);
    Decoded decoded{readSearchAnswer(status, contentType, body), nullptr};
    // Waiting on the pool from the pool is safe: a write not yet started runs here.
    if (staging.isValid() && decoded.answer.list && decoded.answer.listTextIsBody)
        decoded.staged = staging.result();
    else if (staging.isValid())
        staging.waitForFinished(); // dropped: the part file goes
    return decoded;
}

// What becomes of a decoded answer, on the GUI thread.
void answered(quint64 number, int status, Decoded decoded, const QString& path,
              const ListHandler& onList, const FailureHandler& onFailure);

void runSearch(const QString& text, quint64 number, int attempt, ListHandler onList,
               FailureHandler onFailure);

// The results file's writes, one at a time in Qt's thread pool and in the order asked for: the
// file ends with the last one. A staged file is put in place; otherwise the text is written.
void writeResults(const QString& path, QByteArray listText, std::shared_ptr<PartFile> staged,
                  std::function<void(IoResult)> done) {
    PoolChain& writes = Services::current().client.resultsWrites;
    auto written = std::make_shared<IoResult>();
    auto write = [written, path, listText = std::move(listText), staged = std::move(staged)] {
        if (!staged) {
            *written = writeTextFile(path, listText);
            return;
        }
        const PartFile::Committed committed = staged->commit(/*replace=*/true);
        *written = committed.outcome == PartFile::Commit::Done ? IoResult{} : committed.failure;
    };
    writes.add(std::move(write));
    whenDone(&network::access(), writes.last(),
             [written, done = std::move(done)](const QFuture<void>&) { done(*written); });
}

// Runs one search to its end and reports either a list or a failure. `number` orders it among
// the searches started; a search that found nothing listening asks for the service to be
// started again and is sent once more, with its number.
void runSearch(const QString& text, quint64 number, int attempt, ListHandler onList,
               FailureHandler onFailure) {
    Json body = Json::object();
    body["title"] = text.toStdString();
    const std::string bodyText = toCompactJson(body);

    // Qt hands a bounded amount over at a time: a large answer comes in many small steps of the
    // event loop rather than a few that each hold the window up.
    QNetworkReply* reply = network::postToServiceStreaming(
        QStringLiteral("/search_video"), QByteArray(bodyText.data(), qsizetype(bodyText.size())),
        kSearchReadBuffer);
    // Qt hands a chunked body over in large pieces, so a slow but moving answer can look silent
    // for a while: the service is asked whether it is there before the search fails.
    network::boundSilence(reply, network::Silence::AsksTheService);
    // The body is taken as it arrives, a piece at a time: taken whole at the end, a large answer
    // would be copied in one go on the GUI thread (35 ms for 28 MB). Its room grows with what
    // has arrived, never from what the answer announces.
    auto answer = std::make_shared<BodyPieces>();
    const auto tooLarge = [reply] {
        const ClientFailure failure = answerTooLarge();
        network::markFailure(reply, failure.error, failure.reason);
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &network::access(), [reply, tooLarge] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > kMostAnswer)
            tooLarge();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &network::access(),
                     [reply, answer, tooLarge] {
                         if (answer->size() + reply->bytesAvailable() > kMostAnswer)
                             return tooLarge();
                         answer->take(*reply);
                     });
    // The manager is the context: the client finishes its own work whoever started it.
    QObject::connect(reply, &QNetworkReply::finished, &network::access(),
                     [reply, answer, text, number, attempt, onList = std::move(onList),
                      onFailure = std::move(onFailure)]() mutable {
                         reply->deleteLater();
                         const std::optional<int> status = network::statusOf(*reply);
                         if (!status) {
                             network::whenNoAnswer(
                                 *reply, attempt == 0, &network::access(),
                                 [text, number, onList, onFailure] {
                                     runSearch(text, number, 1, onList, onFailure);
                                 },
                                 onFailure);
                             return;
                         }
                         // A 200 whose body broke off is a failure. Any other status the service
                         // sent is an answer, judged by readSearchAnswer.
                         if (*status == 200 && reply->error() != QNetworkReply::NoError) {
                             onFailure({network::errorOf(*reply), reason::ofReply(*reply)});
                             return;
                         }
                         if (answer->size() + reply->bytesAvailable() > kMostAnswer) {
                             onFailure(answerTooLarge());
                             return;
                         }
                         // A large answer takes a while to decode: in the pool, back through the
                         // event loop.
                         answer->take(*reply);
                         // The path is fixed now: the working folder is the one of the search.
                         QString path = QFileInfo(searchResultsFilePath()).absoluteFilePath();
                         inPool(
                             &network::access(),
                             [status = *status, contentType = reply->rawHeader("Content-Type"),
                              pieces = std::move(*answer), path]() mutable {
                                 return decode(status, contentType, std::move(pieces), path);
                             },
                             [number, path, status = *status, onList = std::move(onList),
                              onFailure = std::move(onFailure)](Decoded decoded) {
                                 answered(number, status, std::move(decoded), path, onList,
                                          onFailure);
                             });
                     });
}

void answered(quint64 number, int status, Decoded decoded, const QString& path,
              const ListHandler& onList, const FailureHandler& onFailure) {
    SearchAnswer& answer = decoded.answer;
    if (!answer.failure.isEmpty()) {
        onFailure({answer.failure, reason::unreadableAnswer()});
        return;
    }
    for (console::Pieces& line : answer.lines)
        console::lineUtf8(std::move(line));
    // The service failed at its work: the screen keeps what it shows and says why.
    if (status >= 500) {
        onFailure(
            {QStringLiteral("the service answered %1").arg(status), reason::ofStatus(status)});
        return;
    }
    if (!answer.list) {
        onList(emptyList(), false);
        return;
    }
    VideoList list = std::move(answer.list);
    if (number != Services::current().client.searchesStarted) {
        console::line(QStringLiteral("test.json keeps its answer: a later search was started"));
        onList(std::move(list), true);
        return;
    }
    writeResults(path, std::move(answer.listText), std::move(decoded.staged),
                 [list, onList, onFailure](const IoResult& saved) {
                     if (!saved) {
                         onFailure(
                             {saved.error, QStringLiteral("не удалось сохранить результаты: ") +
                                               reason::ofFile(saved)});
                         return;
                     }
                     console::line(QStringLiteral("Данные успешно сохранены в test.json"));
                     onList(list, true);
                 });
}

// Searches run side by side, and their answers may land in any order. The results file must end
// up with the answer of the search started last, so each search takes a number when it starts,
// and an answer is written only when no search has been started after it, whatever became of
// that one.
void startSearch(const QString& text, ListHandler onList, FailureHandler onFailure) {
    const quint64 number = ++Services::current().client.searchesStarted;
    runSearch(text, number, 0, std::move(onList), std::move(onFailure));
}

} // namespace

SearchAnswer readSearchAnswer(int status, const QByteArray& contentType, const QByteArray& body) {
    SearchAnswer answer;
    const auto cs = charset::fromContentType(contentType);
    if (status != 200) {
        answer.lines.push_back({QStringLiteral("Error: %1 - %2")
                                    .arg(status)
                                    .arg(charset::decode(body, cs))
                                    .toStdString()});
        return answer;
    }
    // The service's UTF-8 body is read where it lies; another charset is made UTF-8 first.
    const QByteArray utf8 =
        cs == charset::Charset::Utf8 ? body : charset::decode(body, cs).toUtf8();
    const std::string_view text(utf8.constData(), size_t(utf8.size()));
    console::Pieces line{"Response data: "};
    if (std::optional<CardList> cards = scanCompactListInPieces(text, &line)) {
        answer.lines.push_back(std::move(line));
        answer.list = std::make_shared<const CardList>(std::move(*cards));
        answer.listText = utf8; // shared, not copied
        answer.listTextIsBody = cs == charset::Charset::Utf8;
        return answer;
    }
    QString error;
    bool compact = false;
    std::optional<Json> value = parseJson(text, &error, &compact);
    if (!value) {
        answer.failure = QStringLiteral("the answer is not JSON: %1").arg(error);
        return answer;
    }
    line.push_back(toConsoleText(*value));
    answer.lines.push_back(std::move(line));
    if (value->is_array()) {
        answer.list = std::make_shared<const CardList>(cardsOf(*value));
        answer.listText = compact ? utf8 : QByteArray::fromStdString(toCompactJson(*value));
        answer.listTextIsBody = compact && cs == charset::Charset::Utf8;
    } else
        answer.lines.push_back({"Получены данные не в ожидаемом формате"});
    return answer;
}

QString searchResultsFilePath() {
    return QStringLiteral("assets/test.json");
}

void searchVideoForList(const QString& text, QObject* receiver, ListHandler onList,
                        FailureHandler onFailure) {
    QPointer<QObject> guard(receiver);
    auto failed = [guard, onFailure = std::move(onFailure)](const ClientFailure& failure) {
        if (guard && onFailure)
            onFailure(failure);
        else
            console::uncaughtError(QStringLiteral("searchVideoForList"), failure.error);
    };
    auto listed = [guard, onList = std::move(onList)](VideoList list, bool answered) {
        if (guard && onList)
            onList(std::move(list), answered);
    };
    startSearch(text, std::move(listed), std::move(failed));
}

void searchVideo(const QString& text) {
    startSearch(
        text, [](const VideoList&, bool) {},
        [](const ClientFailure& failure) {
            console::uncaughtError(QStringLiteral("searchVideo"), failure.error);
        });
}

IoResult saveDataToFile(const QByteArray& listText) {
    IoResult written = writeTextFile(searchResultsFilePath(), listText);
    if (written)
        console::line(QStringLiteral("Данные успешно сохранены в test.json"));
    return written;
}
