#pragma once

#include "get_data.h"
#include "video_card.h"

#include <QAbstractListModel>
#include <QMetaType>

Q_DECLARE_METATYPE(VideoCard)

// A list of cards, shown. The model keeps the shared list itself (no copy); the card of a row is
// made from its texts when the row is painted.
class VideoListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        // A VideoCard, or an invalid value for an entry that cannot be shown.
        CardRole = Qt::UserRole + 1,
    };

    explicit VideoListModel(QObject* parent = nullptr);

    // Replaces the list whole.
    void setList(VideoList list);
    // Replaces the list with a longer one that begins with the same entries: rows are added
    // after those there (a list that is no longer is taken whole, as setList does).
    void extend(VideoList longer);
    const VideoList& list() const { return m_list; }

    std::optional<VideoCard> cardAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    VideoList m_list;
};
