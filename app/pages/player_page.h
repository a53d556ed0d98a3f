#pragma once

#include "json_text.h"

#include <QWidget>

class Navigator;
class PageFrame;
class PictureView;

// The details of one video: its picture, title and description; download of the video or its
// audio, playing what was downloaded, and the transcript in the reader.
class PlayerPage : public QWidget {
    Q_OBJECT
public:
    PlayerPage(Navigator* navigator, QString videoTitle, QString videoThumb,
               QString videoSimpleData, QString videoId, QWidget* parent = nullptr);

    PageFrame* frame() const { return m_frame; }
    PictureView* picture() const { return m_picture; }
    const Json& historyVideos() const { return m_historyVideos; }

private:
    enum class Media { Video, Audio, Subtitles };

    void _download(Media media);
    void _openReader();
    void _play(const QString& extension);
    // The watch-page address, or nothing (reported as uncaught) for an empty identifier.
    std::optional<QString> _watchPage(const QString& action) const;

    Navigator* m_navigator;
    const QString videoTitle;
    const QString videoThumb;
    const QString videoSimpleData;
    const QString videoId;
    Json m_historyVideos; // the one entry this page records in the history

    PageFrame* m_frame;
    PictureView* m_picture;
};
