#include "video_list_panel.h"

#include "console.h"
#include "json_files.h"
#include "spinner.h"
#include "video_list_model.h"
#include "video_list_view.h"

#include <QGridLayout>

VideoListPanel::VideoListPanel(ThumbnailCache* thumbnails, QWidget* parent)
    : QStackedWidget(parent) {
    auto* spinnerPage = new QWidget(this);
    auto* centred = new QGridLayout(spinnerPage);
    m_spinner = new Spinner(spinnerPage);
    centred->addWidget(m_spinner, 0, 0, Qt::AlignCenter);
    m_list = new VideoListView(thumbnails, this);
    addWidget(spinnerPage);
    addWidget(m_list);
}

void VideoListPanel::setList(VideoList list) {
    m_list->videoModel()->setList(std::move(list));
    m_list->scrollToTop();
    const bool empty = m_list->videoModel()->rowCount() == 0;
    setCurrentIndex(empty ? 0 : 1);
    if (!empty)
        m_list->setCurrentIndex(m_list->videoModel()->index(0));
}

bool VideoListPanel::showsSpinner() const {
    return currentIndex() == 0;
}

std::optional<VideoList> VideoListPanel::loadListFile(const QString& path,
                                                      const QString& operation) {
    JsonRead read = readJsonFile(path);
    if (!read.value) {
        console::uncaughtError(operation, read.error);
        return std::nullopt;
    }
    if (!read.value->is_array()) {
        console::uncaughtError(operation,
                               QStringLiteral("%1 does not hold a JSON array").arg(path));
        return std::nullopt;
    }
    return std::make_shared<const Json>(std::move(*read.value));
}
