#include "get_data.h"

#include "charset.h"
#include "console.h"
#include "network.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace {

VideoList emptyList() {
    return std::make_shared<const Json>(Json::array());
}

// Runs one search to its end and reports either a list or a failure.
void runSearch(const QString& text, ListHandler onList, FailureHandler onFailure) {
    Json body = Json::object();
    body["title"] = text.toStdString();
    const std::string bodyText = toCompactJson(body);

    QNetworkReply* reply = network::postToService(
        QStringLiteral("/search_video"), QByteArray(bodyText.data(), qsizetype(bodyText.size())));
    // The manager is the context: the client finishes its own work whoever started it.
    QObject::connect(
        reply, &QNetworkReply::finished, &network::access(),
        [reply, onList = std::move(onList), onFailure = std::move(onFailure)] {
            reply->deleteLater();
            if (network::failedInTransport(*reply)) {
                onFailure(reply->errorString());
                return;
            }
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QByteArray bytes = reply->readAll();
            const auto cs = charset::fromContentType(reply->rawHeader("Content-Type"));
            if (status != 200) {
                console::line(
                    QStringLiteral("Error: %1 - %2").arg(status).arg(charset::decode(bytes, cs)));
                onList(emptyList());
                return;
            }

            Json value;
            try {
                if (cs == charset::Charset::Utf8)
                    value = Json::parse(bytes.cbegin(), bytes.cend());
                else
                    value = Json::parse(charset::decode(bytes, cs).toStdString());
            } catch (const Json::exception& e) {
                onFailure(
                    QStringLiteral("the answer is not JSON: %1").arg(QString::fromUtf8(e.what())));
                return;
            }
            console::line(QStringLiteral("Response data: ") + toConsoleText(value));
            if (!value.is_array()) {
                console::line(QStringLiteral("Получены данные не в ожидаемом формате"));
                onList(emptyList());
                return;
            }
            auto list = std::make_shared<const Json>(std::move(value));
            if (const IoResult saved = saveDataToFile(*list); !saved) {
                onFailure(saved.error);
                return;
            }
            onList(std::move(list));
        });
}

} // namespace

QString searchResultsFilePath() {
    return QStringLiteral("assets/test.json");
}

void searchVideoForList(const QString& text, QObject* receiver, ListHandler onList,
                        FailureHandler onFailure) {
    QPointer<QObject> guard(receiver);
    auto failed = [guard, onFailure = std::move(onFailure)](const QString& error) {
        if (guard && onFailure)
            onFailure(error);
        else
            console::uncaughtError(QStringLiteral("searchVideoForList"), error);
    };
    auto listed = [guard, onList = std::move(onList)](VideoList list) {
        if (guard && onList)
            onList(std::move(list));
    };
    runSearch(text, std::move(listed), std::move(failed));
}

void searchVideo(const QString& text) {
    runSearch(
        text, [](VideoList) {},
        [](const QString& error) { console::uncaughtError(QStringLiteral("searchVideo"), error); });
}

IoResult saveDataToFile(const Json& list) {
    IoResult written = writeJsonFile(searchResultsFilePath(), list);
    if (written)
        console::line(QStringLiteral("Данные успешно сохранены в test.json"));
    return written;
}
