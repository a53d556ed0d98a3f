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

    // The line is made when it is first shown: a screen that opens with cards never loads its
    // font (the stack asks every page for its size).
    m_emptyPage = new QWidget(this);
    auto* line = new QGridLayout(m_emptyPage);
    line->setContentsMargins(0, 0, 0, 0);

    m_list = new VideoListView(thumbnails, this);
    insertWidget(SpinnerPage, spinnerPage);
    insertWidget(EmptyPage, m_emptyPage);
    insertWidget(CardsPage, m_list);
}

void VideoListPanel::showLine() {
    if (!m_empty) {
        m_empty = new QLabel(m_emptyPage);
        m_empty->setAlignment(Qt::AlignCenter);
        m_empty->setWordWrap(true);
        m_empty->setMargin(24);
        m_empty->setTextFormat(Qt::PlainText);
        m_empty->setStyleSheet(QStringLiteral("QLabel { color: #BDBDBD; font-size: 16px; }"));
        static_cast<QGridLayout*>(m_emptyPage->layout())->addWidget(m_empty, 0, 0);
        m_empty->show(); // made after its page may have been shown
    }
    m_empty->setText(m_emptyText);
    setCurrentIndex(EmptyPage);
}

void VideoListPanel::setList(VideoList list, const QString& emptyText) {
    m_list->videoModel()->setList(std::move(list));
    m_list->scrollToTop();
    m_emptyText = emptyText;
    if (m_list->videoModel()->rowCount() == 0) {
        showLine();
        return;
    }
    setCurrentIndex(CardsPage);
    m_list->setCurrentIndex(m_list->videoModel()->index(0));
}

void VideoListPanel::extendList(VideoList longer, const QString& emptyText,
                                const VideoList& shown) {
    VideoListModel* model = m_list->videoModel();
    if (!shown || !showsCards() || model->list() != shown) {
        setList(std::move(longer), emptyText);
        return;
    }
    m_emptyText = emptyText;
    model->extend(std::move(longer));
}

void VideoListPanel::showBusy() {
    if (!showsCards())
        setCurrentIndex(SpinnerPage);
}

void VideoListPanel::showEmptyText(const QString& text) {
    if (showsCards())
        return;
    m_emptyText = text;
    showLine();
}

bool VideoListPanel::showsSpinner() const {
    return currentIndex() == SpinnerPage;
}

QString VideoListPanel::emptyText() const {
    return currentIndex() == EmptyPage ? m_emptyText : QString();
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
