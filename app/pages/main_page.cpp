#include "main_page.h"

#include "navigator.h"
#include "page_frame.h"
#include "video_list_panel.h"

#include <QVBoxLayout>

MainPage::MainPage(Navigator* navigator, QWidget* parent)
    : QWidget(parent)
    , m_panel(new VideoListPanel(navigator->thumbnails())) {
    m_frame = new PageFrame(PageFrame::TopButton::Tags, PageFrame::Current::Home, m_panel, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);

    navigator->attach(m_frame, /*ownSearch=*/true);
    navigator->attachCards(m_panel->listView());
    connect(m_frame, &PageFrame::searchSubmitted, this, &MainPage::_search);

    loadAssets();
}

VideoListView* MainPage::listView() const {
    return m_panel->listView();
}

bool MainPage::showsSpinner() const {
    return m_panel->showsSpinner();
}

void MainPage::loadAssets() {
    const quint64 ticket = ++m_ticketsIssued;
    if (auto list =
            VideoListPanel::loadListFile(searchResultsFilePath(), QStringLiteral("loadAssets")))
        _show(std::move(*list), ticket);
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
    m_panel->setList(std::move(list));
}
