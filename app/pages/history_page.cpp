#include "history_page.h"

#include "history.h"
#include "in_pool.h"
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
    // Read and decoded in the pool: a long history never holds the window up. An entry saved a
    // moment ago (its write still in the pool) is shown too: the read follows the writes.
    m_panel->showBusy();
    const QString path = QFileInfo(historyFilePath()).absoluteFilePath();
    whenHistoryWritten(this, [this, path] {
        inPool(
            this,
            [path] {
                return std::pair{QFileInfo::exists(path), readCardsFile(path)};
            },
            [this](std::pair<bool, CardsRead> read) {
                const bool exists = read.first;
                if (VideoList list = VideoListPanel::listFrom(std::move(read.second),
                                                              QStringLiteral("loadAssets")))
                    m_panel->setList(std::move(list), kEmpty);
                else
                    m_panel->setList({}, exists ? kUnreadable : kEmpty);
                emit loaded();
            });
    });
}
