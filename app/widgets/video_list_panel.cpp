#include "video_list_panel.h"

#include "console.h"
#include "spinner.h"
#include "video_list_model.h"
#include "video_list_view.h"

#include <QGridLayout>
#include <QLabel>

namespace {

enum Page { SpinnerPage, EmptyPage, CardsPage };

} // namespace

VideoListPanel::VideoListPanel(ThumbnailCache* thumbnails, QWidget* parent)
    : QStackedWidget(parent) {
    auto* spinnerPage = new QWidget(this);
    auto* centred = new QGridLayout(spinnerPage);
    m_spinner = new Spinner(spinnerPage);
    centred->addWidget(m_spinner, 0, 0, Qt::AlignCenter);

    m_empty = new QLabel(this);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setMargin(24);
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setStyleSheet(QStringLiteral("QLabel { color: #BDBDBD; font-size: 16px; }"));

    m_list = new VideoListView(thumbnails, this);
    insertWidget(SpinnerPage, spinnerPage);
    insertWidget(EmptyPage, m_empty);
    insertWidget(CardsPage, m_list);
}

void VideoListPanel::setList(VideoList list, const QString& emptyText) {
    m_list->videoModel()->setList(std::move(list));
    m_list->scrollToTop();
    m_empty->setText(emptyText);
    const bool empty = m_list->videoModel()->rowCount() == 0;
    setCurrentIndex(empty ? EmptyPage : CardsPage);
    if (!empty)
        m_list->setCurrentIndex(m_list->videoModel()->index(0));
}

void VideoListPanel::extendList(VideoList longer, const QString& emptyText,
                                const VideoList& shown) {
    VideoListModel* model = m_list->videoModel();
    if (!shown || !showsCards() || model->list() != shown) {
        setList(std::move(longer), emptyText);
        return;
    }
    m_empty->setText(emptyText);
    model->extend(std::move(longer));
}

void VideoListPanel::showBusy() {
    if (!showsCards())
        setCurrentIndex(SpinnerPage);
}

void VideoListPanel::showEmptyText(const QString& text) {
    if (showsCards())
        return;
    m_empty->setText(text);
    setCurrentIndex(EmptyPage);
}

bool VideoListPanel::showsSpinner() const {
    return currentIndex() == SpinnerPage;
}

QString VideoListPanel::emptyText() const {
    return currentIndex() == EmptyPage ? m_empty->text() : QString();
}

bool VideoListPanel::showsCards() const {
    return currentIndex() == CardsPage;
}

VideoList VideoListPanel::loadListFile(const QString& path, const QString& operation) {
    return listFrom(readCardsFile(path), operation);
}

VideoList VideoListPanel::listFrom(CardsRead read, const QString& operation) {
    if (!read.list)
        console::uncaughtError(operation, read.error);
    return std::move(read.list);
}
