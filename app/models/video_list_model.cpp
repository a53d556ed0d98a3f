#include "video_list_model.h"

VideoListModel::VideoListModel(QObject* parent)
    : QAbstractListModel(parent)
    , m_list(std::make_shared<const CardList>()) {}

void VideoListModel::setList(VideoList list) {
    beginResetModel();
    m_list = list ? std::move(list) : std::make_shared<const CardList>();
    endResetModel();
}

void VideoListModel::extend(VideoList longer) {
    const int before = rowCount();
    if (!longer || int(longer->size()) < before) {
        setList(std::move(longer));
        return;
    }
    if (int(longer->size()) == before) { // the same entries
        m_list = std::move(longer);
        return;
    }
    beginInsertRows({}, before, int(longer->size()) - 1);
    m_list = std::move(longer);
    endInsertRows();
}

std::optional<VideoCard> VideoListModel::cardAt(int row) const {
    if (row < 0)
        return std::nullopt;
    return m_list->card(size_t(row));
}

int VideoListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_list->size());
}

QVariant VideoListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    switch (role) {
    case CardRole:
        if (auto card = cardAt(index.row()))
            return QVariant::fromValue(*card);
        return {};
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        if (auto card = cardAt(index.row()))
            return role == Qt::DisplayRole ? card->title
                                           : card->title + QStringLiteral(". ") + card->simpleData;
        return QStringLiteral("Запись не может быть показана");
    default:
        return {};
    }
}
