#include "navigator.h"

#include "get_data.h"
#include "history_page.h"
#include "main_page.h"
#include "page_frame.h"
#include "player_page.h"
#include "reader_page.h"
#include "tags_page.h"
#include "theme.h"
#include "video_list_model.h"
#include "video_list_view.h"

#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// What stands in for a details screen that cannot be made.
QWidget* makeNotShownScreen(Navigator* navigator) {
    auto* message = new QLabel(QStringLiteral("Это видео не может быть показано"));
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    message->setStyleSheet(QStringLiteral("QLabel { color: white; font-size: 16px; }"));
    auto* frame = new PageFrame(PageFrame::TopButton::Back, PageFrame::Current::None, message);
    navigator->attach(frame, /*ownSearch=*/false);
    return frame;
}

} // namespace

Navigator::Navigator(Services& services, QStackedWidget* stack, ThumbnailCache* thumbnails,
                     QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_stack(stack)
    , m_thumbnails(thumbnails) {}

void Navigator::push(QWidget* screen) {
    m_stack->addWidget(screen);
    m_stack->setCurrentWidget(screen);
}

void Navigator::back() {
    if (m_stack->count() <= 1)
        return;
    QWidget* screen = m_stack->widget(m_stack->count() - 1);
    m_stack->removeWidget(screen);
    m_stack->setCurrentIndex(m_stack->count() - 1);
    screen->deleteLater();
}

int Navigator::depth() const {
    return m_stack->count();
}

QWidget* Navigator::top() const {
    return m_stack->currentWidget();
}

void Navigator::openMain() {
    push(new MainPage(this));
}

void Navigator::openHistory() {
    push(new HistoryPage(this));
}

void Navigator::openTags() {
    push(new TagsPage(this));
}

void Navigator::openDetails(const std::optional<VideoCard>& card) {
    if (!card || !card->id) {
        push(makeNotShownScreen(this));
        return;
    }
    std::optional<PlayerPage::Moment> moment;
    if (card->saidAt)
        moment = PlayerPage::Moment{*card->saidAt, card->watchAt};
    push(new PlayerPage(this, card->title, card->thumb, card->simpleData, *card->id,
                        std::move(moment)));
}

void Navigator::openReader(const QString& videoId, std::optional<QString> transcriptionFailure) {
    push(new ReaderPage(this, videoId, std::move(transcriptionFailure)));
}

void Navigator::searchThenOpenMain(const QString& text) {
    auto* page = new MainPage(this);
    push(page);
    page->search(text);
}

void Navigator::attach(PageFrame* frame, bool ownSearch) {
    if (frame->topButtonKind() == PageFrame::TopButton::Tags)
        connect(frame, &PageFrame::topButtonPressed, this, &Navigator::openTags);
    else
        connect(frame, &PageFrame::topButtonPressed, this, &Navigator::back);
    connect(frame, &PageFrame::homePressed, this, &Navigator::openMain);
    connect(frame, &PageFrame::historyPressed, this, &Navigator::openHistory);
    if (!ownSearch)
        connect(frame, &PageFrame::searchSubmitted, this, &Navigator::searchThenOpenMain);
}

void Navigator::attachCards(VideoListView* list) {
    // A placeholder, in the place of an entry that cannot be shown as a card, opens nothing.
    connect(list, &VideoListView::cardChosen, this, [this, list](int row) {
        if (const std::optional<VideoCard> card = list->videoModel()->cardAt(row))
            openDetails(card);
    });
}
