#pragma once

#include "media_download.h"

#include <QString>
#include <QWidget>

#include <optional>

class FindLine;
class Navigator;
class PageFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The transcript of one video as editable text, saved back to its file in the Downloads folder.
// While the transcription of the video is still under way it waits for it and then shows the
// transcript, unless the user has typed meanwhile.
class ReaderPage : public QWidget {
    Q_OBJECT
public:
    // `transcriptionFailure`: the opener knows that the request for the transcript failed, and
    // why, in the user's words.
    ReaderPage(Navigator* navigator, QString videoId,
               std::optional<QString> transcriptionFailure = std::nullopt,
               QWidget* parent = nullptr);

    PageFrame* frame() const { return m_frame; }
    QString statusMessage() const;
    QPlainTextEdit* editor() const { return m_editor; }
    QPushButton* saveButton() const { return m_save; }
    FindLine* findLine() const { return m_find; }

private:
    void _initializeFile();
    void _loadFile(const QString& path);
    void _readTxtFile(const QString& file);
    void _saveFile();
    void _setStatus(const QString& text);
    void _transcribed(const Saved& saved);
    QByteArray _fileBytes() const;

    const QString videoId;
    std::optional<QString> m_transcriptionFailure;
    int m_savedLineMs;                     // how long a success line stays
    std::optional<QString> transcriptFile; // found to exist
    bool m_textLoaded = false;             // its text has reached the editor: saving may write
    quint64 m_statusSerial = 0;            // which report the message line shows

    // What the file was like, so that saving writes it back alike: its bytes and the editor's
    // text made of them, its byte-order mark and its line ends.
    QByteArray m_readBytes;
    QString m_readText;
    bool m_byteOrderMark = false;
    bool m_crlf = false;

    PageFrame* m_frame;
    QLabel* m_status;
    QPlainTextEdit* m_editor;
    FindLine* m_find;
    QPushButton* m_save;
};
