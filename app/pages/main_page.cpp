#include "main_page.h"

#include "console.h"
#include "json_files.h"
#include "navigator.h"
#include "page_frame.h"
#include "spinner.h"
#include "video_list_model.h"
#include "video_list_view.h"

#include <QGridLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

MainPage::MainPage(Navigator* navigator, QWidget* parent)
    : QWidget(parent)
    , m_navigator(navigator) {
    m_body = new QStackedWidget;
    auto* spinnerPage = new QWidget(m_body);
    auto* centred = new QGridLayout(spinnerPage);
    m_spinner = new Spinner(spinnerPage);
    centred->addWidget(m_spinner, 0, 0, Qt::AlignCenter);
    m_list = new VideoListView(navigator->thumbnails(), m_body);
    m_body->addWidget(spinnerPage);
    m_body->addWidget(m_list);

    m_frame = new PageFrame(PageFrame::TopButton::Tags, PageFrame::Current::Home, m_body, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);

    navigator->attach(m_frame, /*ownSearch=*/true);
    connect(m_frame, &PageFrame::searchSubmitted, this, &MainPage::_search);

    loadAssets();
}

bool MainPage::showsSpinner() const {
    return m_body->currentIndex() == 0;
}

void MainPage::loadAssets() {
    const quint64 ticket = ++m_ticketsIssued;
    JsonRead read = readJsonFile(searchResultsFilePath());
    if (!read.value) {
        console::uncaughtError(QStringLiteral("loadAssets"), read.error);
        return;
    }
    if (!read.value->is_array()) {
        console::uncaughtError(
            QStringLiteral("loadAssets"),
            QStringLiteral("%1 does not hold a JSON array").arg(searchResultsFilePath()));
        return;
    }
    _show(std::make_shared<const Json>(std::move(*read.value)), ticket);
}

void MainPage::_search(const QString& text) {
    const quint64 ticket = ++m_ticketsIssued;
    searchVideoForList(text, this,
                       [this, ticket](VideoList list) { _show(std::move(list), ticket); });
}

void MainPage::_show(VideoList list, quint64 ticket) {
    if (ticket < m_shownTicket)
        return;
    m_shownTicket = ticket;
    m_list->videoModel()->setList(std::move(list));
    m_list->scrollToTop();
    m_body->setCurrentIndex(m_list->videoModel()->rowCount() == 0 ? 0 : 1);
}
