#include "main_page.h"

#include "console.h"
#include "navigator.h"
#include "page_frame.h"
#include "video_list_panel.h"

#include <QVBoxLayout>

const QString MainPage::kNothingFound = QStringLiteral("Ничего не найдено");
const QString MainPage::kSearchFailed = QStringLiteral("Не удалось выполнить поиск");
const QString MainPage::kNothingSearched =
    QStringLiteral("Введите запрос в поле «Поиск» или выберите «Теги»");

MainPage::MainPage(Navigator* navigator, QWidget* parent)
    : QWidget(parent)
    , m_panel(new VideoListPanel(navigator->thumbnails())) {
    m_frame =
        PageFrame::around(this, PageFrame::TopButton::Tags, PageFrame::Current::Home, m_panel);

    navigator->attach(m_frame, /*ownSearch=*/true);
    navigator->attachCards(m_panel->listView());
    connect(m_frame, &PageFrame::searchSubmitted, this, &MainPage::search);

    loadAssets();
}

VideoListView* MainPage::listView() const {
    return m_panel->listView();
}

bool MainPage::showsSpinner() const {
    return m_panel->showsSpinner();
}

QString MainPage::emptyText() const {
    return m_panel->emptyText();
}

void MainPage::loadAssets() {
    // An empty array is the stored answer of a search that found nothing; no file, or one that
    // cannot be read, means that nothing has been searched yet that could be shown.
    if (auto list =
            VideoListPanel::loadListFile(searchResultsFilePath(), QStringLiteral("loadAssets")))
        m_panel->setList(std::move(*list), kNothingFound);
    else
        m_panel->setList({}, kNothingSearched);
}

void MainPage::search(const QString& text) {
    const quint64 ticket = ++m_ticketsIssued;
    m_panel->showBusy();
    const auto latest = [this, ticket] { return ticket == m_ticketsIssued; };
    searchVideoForList(
        text, this,
        [this, latest](VideoList list, bool answered) {
            if (latest())
                m_panel->setList(std::move(list), answered ? kNothingFound : kSearchFailed);
        },
        [this, latest](const QString& error) {
            // Nobody but the console hears of it; the cards shown stay.
            console::uncaughtError(QStringLiteral("searchVideoForList"), error);
            if (latest())
                m_panel->showEmptyText(kSearchFailed);
        });
}
