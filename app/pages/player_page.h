#pragma once

#include "json_text.h"

#include <QUrl>
#include <QWidget>

#include <optional>

class Navigator;
class PageFrame;
class PictureView;

// The details of one video: its picture, title and description; download of the video or its
// audio, playing what was downloaded, and the transcript in the reader. An entry found in what
// was said also gets the moment's row: watching from there on the video's page, and the minute
// around it downloaded.
class PlayerPage : public QWidget {
    Q_OBJECT
public:
    struct Moment {
        double saidAt = 0; // seconds from the start
        QString watchAt;   // the watch page at that second; empty when there is none
    };

    PlayerPage(Navigator* navigator, QString videoTitle, QString videoThumb,
               QString videoSimpleData, QString videoId,
               std::optional<Moment> moment = std::nullopt, QWidget* parent = nullptr);

    // "12:04", "1:02:04": the moment as the service writes it before a passage.
    static QString clockTime(double seconds);
    // The clip's file name: "ID-12m04s", "ID-1h02m04s".
    static QString clipName(const QString& id, double seconds);
    // The clip asked for: a minute from ten seconds before the moment.
    static constexpr double kClipLead = 10, kClipLength = 60;

    PageFrame* frame() const { return m_frame; }
    PictureView* picture() const { return m_picture; }
    const Json& historyVideos() const { return m_historyVideos; }

private:
    enum class Media { Video, Audio, Subtitles };

    void _download(Media media);
    void _downloadClip();
    void _watchFromMoment();
    void _openReader();
    void _play(const QString& extension);
    // Opens a file or an address with the default application; a failure is said on the window.
    void _open(const QUrl& address, const QString& failed = QStringLiteral(
                                        "Не удалось запустить приложение для открытия файла"));
    // The watch-page address, or nothing (reported as uncaught) for an empty identifier.
    std::optional<QString> _watchPage(const QString& action) const;

    Navigator* m_navigator;
    const QString videoTitle;
    const QString videoThumb;
    const QString videoSimpleData;
    const QString videoId;
    const std::optional<Moment> m_moment;
    Json m_historyVideos; // the one entry this page records in the history

    PageFrame* m_frame;
    PictureView* m_picture;
};
