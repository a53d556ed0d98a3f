#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class Navigator;
class PageFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The transcript of one video as editable text, saved back to its file in the Downloads folder.
class ReaderPage : public QWidget {
    Q_OBJECT
public:
    ReaderPage(Navigator* navigator, QString videoId, QWidget* parent = nullptr);

    PageFrame* frame() const { return m_frame; }
    QString statusMessage() const;
    QPlainTextEdit* editor() const { return m_editor; }
    QPushButton* saveButton() const { return m_save; }

    static constexpr int kSuccessShownMs = 3000;

private:
    void _initializeFile();
    void _loadFile(const QString& path);
    void _readTxtFile(const QString& file);
    void _saveFile();
    void _setStatus(const QString& text);

    const QString videoId;
    std::optional<QString> transcriptFile; // found to exist
    bool m_textLoaded = false;             // its text has reached the editor: saving may write
    quint64 m_statusSerial = 0;            // which report the message line shows

    PageFrame* m_frame;
    QLabel* m_status;
    QPlainTextEdit* m_editor;
    QPushButton* m_save;
};
