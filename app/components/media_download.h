#pragma once

#include <QString>

#include <functional>
#include <stdexcept>

class QObject;

// The watch-page address of a video: videoPageAddressPrefix followed by the identifier,
// percent-encoded as a query value so that it can add neither parameters nor a fragment.
// Throws std::invalid_argument("ID cannot be empty") for the empty identifier.
QString idToUrl(const QString& id);

// Whether a name is one file's name on every system: not empty, "." or "..", without
// <>:"/\|?* or control characters, not ending in a dot or a space, and not a Windows device
// (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, with any extension and in any case). The rule
// is the same on every system, so that a name is refused alike wherever it comes.
bool isPlainFileName(const QString& name);

// The Downloads-folder path rule: the folder as the platform reports it, backslashes turned
// into forward slashes, then "/", the name and the extension. A name that is not a plain file
// name is refused, and so is everything when no Downloads folder service is registered.
struct DownloadsPath {
    QString path;  // empty when refused
    QString error; // why it was refused
};
DownloadsPath downloadsFilePath(const QString& name, const QString& extension);

// Whether the target now holds a whole file from the service: the one just saved, or for a
// transcript, the one that was there already and has been kept; and when not, why, in the
// user's words ("служба не отвечает", "на диске нет места").
struct Saved {
    bool saved = false;
    QString reason;
    QString path = {};                      // of the file saved
    operator bool() const { return saved; } // NOLINT(google-explicit-constructor): a yes or no
};
using SavedHandler = std::function<void(const Saved& saved)>;

// Ask the service for a video (MP4), its audio track (MP3) or its transcript (text) and stream
// the answer into the Downloads folder as name.mp4 / name.mp3 / id.txt. Only a 200 answer is
// read; any other status ends the operation as soon as it is known. The body goes into a
// temporary file beside the target, renamed over it only when it has arrived whole; on any
// failure the temporary file is removed and an earlier file stays as it was. A media answer
// without a body is a failure (an empty transcript is a transcript). Every failure is caught and
// logged as "не мяу: …". `done` runs when the operation ends, unless `receiver` has been
// destroyed meanwhile. A request that finds nothing listening asks for the service beside the
// application to be started again and is sent once more; one that hears nothing for a long
// silence while the service does not answer otherwise either fails (network.h, boundSilence).
void download_video(const QString& url, const QString& name, QObject* receiver = nullptr,
                    SavedHandler done = {});
void download_audio(const QString& url, const QString& name, QObject* receiver = nullptr,
                    SavedHandler done = {});

// A transcript never replaces a transcript file: the user may have edited it since. The answer
// is written only when no file is there when it lands; otherwise a console line says so and the
// file stays as it is. While a transcription of the same video is under way no second request
// is sent: the call waits for that one's outcome.
void download_text(const QString& url, const QString& id, QObject* receiver = nullptr,
                   SavedHandler done = {});

// The video's subtitles with their times (SubRip) into the Downloads folder as id.srt, beside
// id.mp4, where players look for them; as download_video does it. A video whose text has no
// times (the service's 404) fails with kNoTimedSubtitles as its reason.
void download_subtitles(const QString& url, const QString& id, QObject* receiver = nullptr,
                        SavedHandler done = {});
inline const QString kNoTimedSubtitles = QStringLiteral("У этого видео нет субтитров со временем");

// A stretch of the video, `from` to `to` seconds (to a tenth), into the Downloads folder as
// name.mp4, or name.mp3 when the service answers with a sound (audio/mpeg): what it cuts from
// an entry that has no picture. As download_video does it; the saved file's path is in `done`'s
// Saved.
void download_clip(const QString& url, const QString& name, double from, double to,
                   QObject* receiver = nullptr, SavedHandler done = {});

// Whether a transcription of the video is under way.
bool transcriptionInFlight(const QString& id);
// Calls `done` with the outcome of the transcription of the video under way (unless `receiver`
// is destroyed first); false, and no call, when none is under way.
bool whenTranscribed(const QString& id, QObject* receiver, SavedHandler done);

// How much of a reply's body Qt may hold before the reading pauses the connection.
inline constexpr qint64 kDownloadReadBuffer = 256 * 1024;
