#include "reasons.h"

#include "network.h"
#include "settings.h"

#include <QNetworkReply>
#include <QUrl>

namespace reason {

QString ofFile(const IoResult& failure) {
    switch (failure.problem) {
    case IoProblem::NoSpace:
        return QStringLiteral("на диске нет места");
    case IoProblem::NoAccess:
        return QStringLiteral("нет прав на запись в папку");
    case IoProblem::NoFolder:
        return QStringLiteral("папка не найдена");
    case IoProblem::ReadOnly:
        return QStringLiteral("файл или диск только для чтения");
    case IoProblem::HeldOpen:
        return QStringLiteral("файл открыт в другой программе");
    case IoProblem::ChangedMeanwhile:
        return QStringLiteral("файл изменила другая программа");
    case IoProblem::None:
    case IoProblem::Other:
        break;
    }
    return QStringLiteral("ошибка записи на диск");
}

QString ofReply(const QNetworkReply& reply) {
    if (QString marked = network::reasonMarked(reply); !marked.isEmpty())
        return marked;
    return QStringLiteral("служба не отвечает");
}

QString ofStatus(int status) {
    return QStringLiteral("служба ответила ошибкой %1").arg(status);
}

QString unreadableAnswer() {
    return QStringLiteral("ответ службы не удалось прочитать");
}

QString ofServiceStart(Services::ServiceStart outcome) {
    switch (outcome) {
    case Services::ServiceStart::NoProgram:
        return QStringLiteral("служба не найдена рядом с приложением");
    case Services::ServiceStart::PortTaken:
        return QStringLiteral("порт %1 занят другой программой")
            .arg(QUrl(serviceSettings().serviceBaseAddress).port(80));
    case Services::ServiceStart::Listening:
    case Services::ServiceStart::Failed:
        break;
    }
    return QStringLiteral("служба не отвечает");
}

} // namespace reason
