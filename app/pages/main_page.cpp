#include "main_page.h"

#include "console.h"
#include "in_pool.h"
#include "message_area.h"
#include "navigator.h"
#include "page_frame.h"
#include "services.h"
#include "video_list_model.h"
#include "video_list_panel.h"
#include "video_list_view.h"

#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QVBoxLayout>

const QString MainPage::kNothingFound = QStringLiteral("Ничего не найдено");
const QString MainPage::kSearchFailed = QStringLiteral("Не удалось выполнить поиск");
const QString MainPage::kNothingSearched =
    QStringLiteral("Введите запрос в поле «Поиск» или выберите «Теги»");

MainPage::MainPage(Navigator* navigator, QWidget* parent)
    : QWidget(parent)
    , m_services(navigator->services())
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
    const QString path = searchResultsFilePath();
    // The file as another main screen decoded it, while it is still that file: twenty Home
    // presses share one decoded list.
    const std::optional<FileStamp> stamp = stampOf(path);
    Services::Client::ResultsShown& shared = m_services.client.resultsShown;
    if (stamp && shared.stamp == stamp) {
        if (VideoList list = shared.list.lock()) {
            m_panel->setList(std::move(list), kNothingFound);
            return;
        }
    }
    const auto share = [&shared, stamp](const VideoList& list) {
        shared.stamp = stamp;
        shared.list = list;
    };
    QByteArray start;
    bool cut = false;
    if (QFile file(path); file.open(QIODevice::ReadOnly)) {
        start = file.read(kHeadBytes);
        cut = file.size() > start.size();
    }
    QString error;
    const std::optional<JsonArrayHead> head =
        cut ? parseJsonArrayHead(std::string_view(start.constData(), size_t(start.size())), true,
                                 kHeadEntries, &error)
            : std::nullopt;
    if (!head) {
        // A small file, or one whose beginning is no array: read whole, here and now.
        if (VideoList list = VideoListPanel::loadListFile(path, QStringLiteral("loadAssets"))) {
            share(list);
            m_panel->setList(std::move(list), kNothingFound);
        } else
            m_panel->setList({}, kNothingSearched);
        return;
    }
    const VideoList first = std::make_shared<const CardList>(cardsOf(head->elements));
    if (first->empty())
        m_panel->showBusy(); // its first entry alone is larger than the beginning read
    else
        m_panel->setList(first, kNothingFound);
    // The rest comes back to this screen, if it is still there, unless a search's answer has
    // been shown meanwhile: a search that failed leaves the file's cards, and they all come.
    inPool(
        this, [path] { return readCardsFile(path); },
        [this, shown = m_answersShown, first, stamp](CardsRead read) {
            if (m_answersShown == shown)
                _finishLoading(std::move(read), first, stamp);
        });
}

void MainPage::_finishLoading(CardsRead read, const VideoList& head,
                              const std::optional<FileStamp>& stamp) {
    VideoList whole = VideoListPanel::listFrom(std::move(read), QStringLiteral("loadAssets"));
    if (!whole) {
        // A broken file is one rule whatever its size: the line of a file that cannot be read,
        // as for a small one, and no card of it is left to be tapped.
        m_panel->setList({}, kNothingSearched);
        return;
    }
    m_services.client.resultsShown = {stamp, whole};
    // The cards shown stay where they are when the file still begins with them; a file
    // replaced meanwhile is shown anew.
    const bool continues = whole->startsWith(*head);
    m_panel->extendList(std::move(whole), kNothingFound, continues ? head : VideoList());
}

void MainPage::search(const QString& text) {
    // The field shows what is searched, whoever started it: another screen's search opens this
    // one with its text.
    if (QLineEdit* field = m_frame->searchField(); field->text() != text)
        field->setText(text);
    // The same text again while its search is under way (Enter pressed twice, the second press
    // landing on the screen the first one opened) starts nothing: the answer is on its way.
    if (m_searching && text == m_searchedText)
        return;
    const quint64 ticket = ++m_ticketsIssued;
    m_searching = true;
    m_searchedText = text;
    m_panel->showBusy();
    const auto latest = [this, ticket] {
        if (ticket != m_ticketsIssued)
            return false;
        m_searching = false;
        return true;
    };
    searchVideoForList(
        text, this,
        [this, latest](VideoList list, bool answered) {
            if (!latest())
                return;
            ++m_answersShown;
            m_panel->setList(std::move(list), answered ? kNothingFound : kSearchFailed);
        },
        [this, latest](const ClientFailure& failure) {
            // The cards shown stay; the message area says what went wrong, in the user's words
            // (a Windows user has no console).
            console::uncaughtError(QStringLiteral("searchVideoForList"), failure.error);
            if (!latest())
                return;
            showSnackBar(this, kSearchFailed + u": " + failure.reason);
            if (m_panel->showsCards())
                return;
            ++m_answersShown;
            m_panel->showEmptyText(kSearchFailed);
        });
}
