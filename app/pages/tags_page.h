#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QStringList>
#include <QWidget>

class Navigator;
class QGridLayout;
class QVBoxLayout;
class PageFrame;
class QPushButton;

// One topic: its icon cut to an 80-unit circle, an orange ring while selected, the label under.
class TagTile : public QAbstractButton {
    Q_OBJECT
public:
    TagTile(const QString& icon, const QString& label, const QString& key,
            QWidget* parent = nullptr);

    QString key() const { return m_key; }
    QSize sizeHint() const override { return kSize; }

    static constexpr QSize kSize{140, 124};

    static constexpr int kCircle = 80;
    static constexpr int kRing = 3;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    QString m_key;
    QPixmap m_picture; // the icon at the density last painted at
};

// The twelve topics; confirming searches the service for the chosen ones' keys.
class TagsPage : public QWidget {
    Q_OBJECT
public:
    explicit TagsPage(Navigator* navigator, QWidget* parent = nullptr);

    PageFrame* frame() const { return m_frame; }
    const QStringList& selectedTags() const { return m_selectedTags; }
    QList<TagTile*> tiles() const { return m_tiles; }
    QPushButton* confirmButton() const { return m_confirm; }

    struct Tag {
        const char* key;
        const char* label;
        const char* icon;
    };
    static const Tag kTags[12];
    // The grid has as many columns as fit, up to kMaxColumns: a narrow window gets fewer.
    static constexpr int kMaxColumns = 3;
    int columns() const { return m_columns; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _layTiles(int columns);
    void _toggle(const QString& key);
    void _saveSelectedTags();

    Navigator* m_navigator;
    QStringList m_selectedTags; // in the order of selection
    QList<TagTile*> m_tiles;
    QVBoxLayout* m_column; // the content's: the headings, the grid, a stretch
    QGridLayout* m_grid = nullptr;
    QWidget* m_viewport; // of the grid's scroll area: the width the grid has
    int m_columns = 0;
    PageFrame* m_frame;
    QPushButton* m_confirm;
};
