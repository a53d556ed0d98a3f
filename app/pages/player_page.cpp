#include "player_page.h"

#include "console.h"
#include "flow_row.h"
#include "history.h"
#include "media_download.h"
#include "message_area.h"
#include "navigator.h"
#include "page_frame.h"
#include "picture_view.h"
#include "services.h"
#include "settings.h"
#include "theme.h"

#include <QScrollArea>
#include <QUrl>

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kMayTakeAWhile = QStringLiteral("Это может занять некоторое время");

QLabel* textLabel(const QString& text, int pixelSize, bool bold, QWidget* parent) {
    // Nobody reads further; a text of megabytes would make every layout crawl.
    constexpr qsizetype kMaxShown = 5000;
    const QString shown = text.size() > kMaxShown ? text.left(kMaxShown) + QChar(0x2026) : text;
    auto* label = new QLabel(breakableText(shown), parent);
    label->setAccessibleName(shown);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(
        QStringLiteral("QLabel { color: white; font-size: %1px; font-weight: %2; }")
            .arg(pixelSize)
            .arg(bold ? 700 : 400));
    return label;
}

} // namespace

PlayerPage::PlayerPage(Navigator* navigator, QString title, QString thumb, QString simpleData,
                       QString id, std::optional<Moment> moment, QWidget* parent)
    : QWidget(parent)
    , m_navigator(navigator)
    , videoTitle(std::move(title))
    , videoThumb(std::move(thumb))
    , videoSimpleData(std::move(simpleData))
    , videoId(std::move(id))
    , m_moment(std::move(moment)) {
    m_historyVideos = Json::array();
    Json entry = Json::object();
    entry["id"] = videoId.toStdString();
    entry["simple_data"] = videoSimpleData.toStdString();
    entry["thumb"] = videoThumb.toStdString();
    entry["title"] = videoTitle.toStdString();
    m_historyVideos.push_back(std::move(entry));

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);

    auto* content = new QWidget;
    auto* details = new QVBoxLayout(content);
    details->setContentsMargins(16, 12, 16, 12);
    details->setSpacing(10);
    m_picture = new PictureView(navigator->thumbnails(), videoThumb, content);
    m_picture->setAccessibleName(QStringLiteral("Обложка видео"));
    details->addWidget(m_picture);
    auto* playAudio = makeActionButton(QStringLiteral("Воспроизвести аудио"), content);
    auto* playVideo = makeActionButton(QStringLiteral("Воспроизвести видео"), content);
    details->addWidget(playAudio, 0, Qt::AlignHCenter);
    details->addWidget(playVideo, 0, Qt::AlignHCenter);
    details->addWidget(textLabel(videoTitle, 20, true, content));
    details->addWidget(textLabel(videoSimpleData, 14, false, content));
    if (m_moment) {
        auto* row = new FlowRow;
        // An address that is not the video page's is none: nothing would say where it leads.
        const QString& watchAt = m_moment->watchAt;
        if (watchAt.startsWith(serviceSettings().videoPageAddressPrefix) &&
            !serviceSettings().videoPageAddressPrefix.isEmpty()) {
            auto* watch = makeActionButton(
                QStringLiteral("Смотреть с ") + clockTime(m_moment->saidAt), content);
            connect(watch, &QPushButton::clicked, this, &PlayerPage::_watchFromMoment);
            row->addWidget(watch);
        }
        auto* clip = makeActionButton(QStringLiteral("Скачать фрагмент"), content);
        connect(clip, &QPushButton::clicked, this, &PlayerPage::_downloadClip);
        row->addWidget(clip);
        details->addLayout(row);
    }
    details->addStretch(1);
    column->addWidget(makeScrollArea(content, body), 1);

    auto* footer = new QWidget;
    // On two lines in a narrow window, rather than a window made wider than asked for.
    auto* actions = new FlowRow(footer);
    actions->setContentsMargins(8, 8, 8, 8);
    auto* downloadAudio = makeActionButton(QStringLiteral("Скачать аудио"), footer);
    auto* downloadVideo = makeActionButton(QStringLiteral("Скачать видео"), footer);
    auto* downloadSubtitles = makeActionButton(QStringLiteral("Скачать субтитры"), footer);
    auto* reader = makeActionButton(QStringLiteral("Читалка"), footer);
    for (QPushButton* button : {downloadAudio, downloadVideo, downloadSubtitles, reader})
        actions->addWidget(button);

    m_frame =
        PageFrame::around(this, PageFrame::TopButton::Back, PageFrame::Current::None, body, footer);
    navigator->attach(m_frame, /*ownSearch=*/false);

    connect(playAudio, &QPushButton::clicked, this, [this] { _play(QStringLiteral(".mp3")); });
    connect(playVideo, &QPushButton::clicked, this, [this] { _play(QStringLiteral(".mp4")); });
    connect(downloadAudio, &QPushButton::clicked, this, [this] { _download(Media::Audio); });
    connect(downloadVideo, &QPushButton::clicked, this, [this] { _download(Media::Video); });
    connect(downloadSubtitles, &QPushButton::clicked, this,
            [this] { _download(Media::Subtitles); });
    connect(reader, &QPushButton::clicked, this, &PlayerPage::_openReader);
}

namespace {

QString twoDigits(long long n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

QString PlayerPage::clockTime(double seconds) {
    const auto whole = static_cast<long long>(seconds);
    if (whole >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(whole / 3600)
            .arg(twoDigits(whole / 60 % 60), twoDigits(whole % 60));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(twoDigits(whole % 60));
}

QString PlayerPage::clipName(const QString& id, double seconds) {
    const auto whole = static_cast<long long>(seconds);
    // The identifier is joined, not put through arg(): a "%1" inside it would be replaced.
    if (whole >= 3600)
        return id + QStringLiteral("-%1h%2m%3s")
                        .arg(whole / 3600)
                        .arg(twoDigits(whole / 60 % 60), twoDigits(whole % 60));
    return id + QStringLiteral("-%1m%2s").arg(whole / 60).arg(twoDigits(whole % 60));
}

std::optional<QString> PlayerPage::_watchPage(const QString& action) const {
    try {
        return idToUrl(videoId);
    } catch (const std::invalid_argument& e) {
        console::uncaughtError(action, QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

void PlayerPage::_download(Media media) {
    struct Texts {
        QString button, success, failure;
    };
    const Texts texts =
        media == Media::Video
            ? Texts{QStringLiteral("Скачать видео"), QStringLiteral("Видео успешно установлено"),
                    QStringLiteral("Не удалось скачать видео")}
        : media == Media::Audio
            ? Texts{QStringLiteral("Скачать аудио"), QStringLiteral("Аудио успешно установлено"),
                    QStringLiteral("Не удалось скачать аудио")}
            : Texts{QStringLiteral("Скачать субтитры"),
                    QStringLiteral("Субтитры успешно установлены"),
                    QStringLiteral("Не удалось скачать субтитры")};
    const auto url = _watchPage(texts.button);
    if (!url)
        return;
    showSnackBar(this, kMayTakeAWhile);
    saveVideosToJson(m_historyVideos);

    // The outcome goes to the window's message area, also when this page is gone by then. A
    // video whose text has no times is said as it is, not as a failure of the download.
    QPointer<MessageArea> messages = messageAreaOf(this);
    auto done = [messages, texts](const Saved& saved) {
        if (!messages)
            return;
        if (saved)
            messages->post(texts.success);
        else if (saved.reason == kNoTimedSubtitles)
            messages->post(kNoTimedSubtitles);
        else
            messages->post(texts.failure + u": " + saved.reason);
    };
    if (media == Media::Video)
        download_video(*url, videoId, messages, done);
    else if (media == Media::Audio)
        download_audio(*url, videoId, messages, done);
    else
        download_subtitles(*url, videoId, messages, done);
}

void PlayerPage::_downloadClip() {
    const QString button = QStringLiteral("Скачать фрагмент");
    const auto url = _watchPage(button);
    if (!url)
        return;
    showSnackBar(this, kMayTakeAWhile);
    saveVideosToJson(m_historyVideos);
    const double from = std::max(0.0, m_moment->saidAt - kClipLead);
    // Once saved, the clip opens as «Воспроизвести видео» opens a file: only while this page is
    // there to say what became of it. The outcome of the download is said in any case.
    QPointer<MessageArea> messages = messageAreaOf(this);
    QPointer<PlayerPage> page(this);
    download_clip(
        *url, clipName(videoId, m_moment->saidAt), from, from + kClipLength, messages,
        [messages, page](const Saved& saved) {
            if (!messages)
                return;
            if (!saved) {
                messages->post(QStringLiteral("Не удалось скачать фрагмент: ") + saved.reason);
                return;
            }
            messages->post(QStringLiteral("Фрагмент успешно установлен"));
            if (page)
                page->_open(QUrl::fromLocalFile(QFileInfo(saved.path).absoluteFilePath()));
        });
}

void PlayerPage::_watchFromMoment() {
    // Shown only for the video page's own address (the constructor checks the prefix).
    _open(QUrl(m_moment->watchAt, QUrl::StrictMode),
          QStringLiteral("Не удалось открыть страницу видео"));
}

void PlayerPage::_openReader() {
    const DownloadsPath transcript = downloadsFilePath(videoId, QStringLiteral(".txt"));
    if (!transcript.path.isEmpty() && QFileInfo::exists(transcript.path)) {
        // A transcript is here already, perhaps with the user's edits: open it as it is.
        saveVideosToJson(m_historyVideos);
        m_navigator->openReader(videoId);
        return;
    }
    const auto url = _watchPage(QStringLiteral("Читалка"));
    if (!url)
        return;
    saveVideosToJson(m_historyVideos);
    showSnackBar(this, kMayTakeAWhile);

    // The reader opens once the transcript is saved, or after the wait, whichever comes first;
    // and only over this page: a user who has gone elsewhere meanwhile stays there.
    struct Opening {
        bool done = false;
        std::optional<QString> failure; // why the transcript could not be had
    };
    auto opening = std::make_shared<Opening>();
    const auto open = [this, opening] {
        if (opening->done)
            return;
        opening->done = true;
        if (m_navigator->top() == this)
            m_navigator->openReader(videoId, opening->failure);
    };
    // A transcription of this video already under way is joined, not asked for again.
    download_text(*url, videoId, this, [opening, open](const Saved& saved) {
        if (saved)
            open();
        else
            opening->failure = saved.reason;
    });
    QTimer::singleShot(m_navigator->services().durations.readerWaitMs, this, open);
}

void PlayerPage::_play(const QString& extension) {
    const DownloadsPath file = downloadsFilePath(videoId, extension);
    if (file.path.isEmpty() || !QFileInfo(file.path).isFile()) {
        showSnackBar(this, QStringLiteral("Файл не найден"));
        return;
    }
    _open(QUrl::fromLocalFile(QFileInfo(file.path).absoluteFilePath()));
}

void PlayerPage::_open(const QUrl& address, const QString& failed) {
    DefaultAppLauncher* launcher = m_navigator->services().launcher.get();
    if (!launcher || !launcher->canOpen(address)) {
        showSnackBar(this, failed);
        return;
    }
    // The outcome comes later (the desktop's opener says it by its exit status); it goes to the
    // window's message area, also when this page is gone by then.
    QPointer<MessageArea> messages = messageAreaOf(this);
    launcher->open(address, messages, [messages, failed](bool opened) {
        if (!opened && messages)
            messages->post(failed);
    });
}
