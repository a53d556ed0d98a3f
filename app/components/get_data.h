#pragma once

#include "json_files.h"
#include "json_text.h"
#include "reasons.h"
#include "video_card.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;

// The service client: requests to the media service and the files their answers are kept in.
// Every operation is driven from the GUI thread's event loop and a call returns at once; an
// answer is decoded, and the results file written, in Qt's thread pool.

// The list a search completed with, and whether the service answered with one (a 200 JSON
// array, perhaps empty) rather than refusing (another status, another JSON value: an empty list).
using ListHandler = std::function<void(VideoList list, bool answered)>;
using FailureHandler = std::function<void(const ClientFailure& failure)>;

// What an answer of the search endpoint says, before anything is stored: the console lines
// to write, in order, and, if it holds a JSON array, the array's cards and its compact JSON
// (what the results file gets: the body itself when it is in that form already, as the
// service sends it; unknown members pass unchanged, in order). A 200 whose body is not JSON is
// a failure. An answer in the compact form is read in one pass, with no value tree.
struct SearchAnswer {
    std::vector<std::vector<std::string>> lines; // UTF-8, each in pieces (console::Pieces)
    VideoList list;                              // set when the answer holds a list
    QByteArray listText;
    bool listTextIsBody = false; // the body itself, as it came
    QString failure;
};
SearchAnswer readSearchAnswer(int status, const QByteArray& contentType, const QByteArray& body);

// The search-results file, relative to the working directory. Its folder is never created.
QString searchResultsFilePath();

// Posts the search text to the service. A status-200 JSON array is written to the results file
// (unless a search was started after this one, whichever screen started it and whatever became
// of it: the file never goes back to an older answer) and handed to onList; another status or
// another JSON value is logged and gives an empty list. A failure (no answer, a silence of
// Services::durations.silenceMs that the service does not break either, an answer past 512 MiB, a
// status of 500 and above, a body that is not JSON, the file not written) goes to onFailure with
// the user's words for it, or to the handler of uncaught errors when onFailure is empty. A search
// that finds nothing listening asks for the service beside the application to be started again and
// is sent once more. Nothing reaches a receiver that has been destroyed meanwhile; the client's own
// steps (logging, the file) still run.
void searchVideoForList(const QString& text, QObject* receiver, ListHandler onList,
                        FailureHandler onFailure = {});

// The same request and file write, for callers that do not wait: its failures go to the
// handler of uncaught errors.
void searchVideo(const QString& text);

// Replaces the results file with a list's compact JSON (SearchAnswer::listText) and logs the
// success line.
IoResult saveDataToFile(const QByteArray& listText);
