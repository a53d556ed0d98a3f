#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class ThumbnailCache;

// One picture from the network, fitted into the widget and centred: nothing while it loads, a
// grey box with "Ошибка загрузки изображения" when it cannot be loaded.
class PictureView : public QWidget {
    Q_OBJECT
public:
    PictureView(ThumbnailCache* thumbnails, QString address, QWidget* parent = nullptr);
    ~PictureView() override;

    bool failed() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<ThumbnailCache> m_thumbnails;
    QString m_address;
};
