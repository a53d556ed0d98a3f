#include "history_page.h"

#include "history.h"
#include "navigator.h"
#include "page_frame.h"
#include "video_list_panel.h"

#include <QFileInfo>
#include <QVBoxLayout>

const QString HistoryPage::kEmpty = QStringLiteral("История пуста");
const QString HistoryPage::kUnreadable = QStringLiteral("Не удалось прочитать историю");

HistoryPage::HistoryPage(Navigator* navigator, QWidget* parent)
    : QWidget(parent)
    , m_panel(new VideoListPanel(navigator->thumbnails())) {
    m_frame =
        PageFrame::around(this, PageFrame::TopButton::Tags, PageFrame::Current::History, m_panel);

    navigator->attach(m_frame, /*ownSearch=*/false);
    navigator->attachCards(m_panel->listView());
    loadAssets();
}

VideoListView* HistoryPage::listView() const {
    return m_panel->listView();
}

bool HistoryPage::showsSpinner() const {
    return m_panel->showsSpinner();
}

QString HistoryPage::emptyText() const {
    return m_panel->emptyText();
}

void HistoryPage::loadAssets() {
    // An entry saved a moment ago (its write still in the pool) is shown too.
    finishHistoryWrites();
    const bool exists = QFileInfo::exists(historyFilePath());
    if (auto list = VideoListPanel::loadListFile(historyFilePath(), QStringLiteral("loadAssets")))
        m_panel->setList(std::move(list), kEmpty);
    else
        m_panel->setList({}, exists ? kUnreadable : kEmpty);
}
