#pragma once

#include "services.h"
#include "whole_file.h"

#include <QString>

class QNetworkReply;

// Why something failed, in the words the user reads (Russian): the system's own words go to the
// console, these to the screen. A Windows user has no console.
namespace reason {

// A file that could not be written: "на диске нет места", "файл открыт в другой программе", …
QString ofFile(const IoResult& failure);
// A request to the service that got no answer: what the client marked on it (network.h), else
// "служба не отвечает". network::whenNoAnswer finds out more.
QString ofReply(const QNetworkReply& reply);
// An answer with another status than the one asked for.
QString ofStatus(int status);
// An answer that was there but could not be read.
QString unreadableAnswer();
// Why the service beside the application does not serve: "порт 5001 занят другой программой",
// "служба не найдена рядом с приложением", "служба не отвечает".
QString ofServiceStart(Services::ServiceStart outcome);

} // namespace reason

// A failure of the service client: what the console says, and what the user is told.
struct ClientFailure {
    QString error;  // the system's or the service's own words
    QString reason; // in Russian, for the screen
};
