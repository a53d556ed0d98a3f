#include "reader_page.h"

#include "console.h"
#include "find_line.h"
#include "media_download.h"
#include "navigator.h"
#include "page_frame.h"
#include "reasons.h"
#include "services.h"
#include "theme.h"
#include "whole_file.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString kWait = QStringLiteral("Подождите немного и попробуйте снова");
// The line for a transcript that could not be had, and why.
QString noTranscript(const QString& reason) {
    const QString line = QStringLiteral("Не удалось получить расшифровку");
    return reason.isEmpty() ? line : line + u": " + reason;
}
const QString kArrivedNotShown =
    QStringLiteral("Расшифровка получена, но не показана: вы уже изменили текст");
const QByteArray kByteOrderMark = QByteArrayLiteral("\xEF\xBB\xBF");

} // namespace

ReaderPage::ReaderPage(Navigator* navigator, QString id,
                       std::optional<QString> transcriptionFailure, QWidget* parent)
    : QWidget(parent)
    , videoId(std::move(id))
    , m_transcriptionFailure(std::move(transcriptionFailure))
    , m_savedLineMs(navigator->services().durations.savedLineMs) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(12, 8, 12, 0);

    m_status = new QLabel(body);
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setMinimumHeight(24);
    m_status->setStyleSheet(QStringLiteral("QLabel { color: white; font-size: 14px; }"));
    m_status->setAccessibleName(QStringLiteral("Сообщение"));
    column->addWidget(m_status);

    m_editor = new QPlainTextEdit(body);
    m_editor->setAccessibleName(QStringLiteral("Текст расшифровки"));
    m_editor->setFocusPolicy(Qt::StrongFocus);
    m_editor->setTabChangesFocus(true);
    m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: #1E1E1E; color: white;"
                                           " border: 1px solid #424242; border-radius: 8px;"
                                           " padding: 6px; font-size: 15px; }"));
    // Ctrl+F opens the find line above the text.
    m_find = new FindLine(m_editor, this, body);
    column->addWidget(m_find);
    column->addWidget(m_editor, 1);

    auto* footer = new QWidget;
    auto* row = new QVBoxLayout(footer);
    row->setContentsMargins(12, 8, 12, 8);
    m_save = makeActionButton(QStringLiteral("Сохранить изменения"), footer);
    row->addWidget(m_save, 0, Qt::AlignHCenter);

    m_frame =
        PageFrame::around(this, PageFrame::TopButton::Back, PageFrame::Current::None, body, footer);
    navigator->attach(m_frame, /*ownSearch=*/false);

    connect(m_save, &QPushButton::clicked, this, &ReaderPage::_saveFile);
    // The file is looked for once, right after the screen is set up; the context ends it with
    // the screen.
    QTimer::singleShot(0, this, &ReaderPage::_initializeFile);
}

QString ReaderPage::statusMessage() const {
    return m_status->text();
}

void ReaderPage::_setStatus(const QString& text) {
    ++m_statusSerial;
    m_status->setText(text);
}

void ReaderPage::_initializeFile() {
    const DownloadsPath path = downloadsFilePath(videoId, QStringLiteral(".txt"));
    if (path.path.isEmpty()) {
        _setStatus(kWait);
        return;
    }
    _loadFile(path.path);
}

void ReaderPage::_loadFile(const QString& path) {
    if (QFileInfo::exists(path)) {
        transcriptFile = path;
        _readTxtFile(path);
        return;
    }
    // No transcript yet: wait for the one under way, if any, and tell its outcome.
    if (whenTranscribed(videoId, this, [this](const Saved& saved) { _transcribed(saved); }))
        _setStatus(kWait);
    else
        _setStatus(m_transcriptionFailure ? noTranscript(*m_transcriptionFailure) : kWait);
}

void ReaderPage::_transcribed(const Saved& saved) {
    if (!saved) {
        _setStatus(noTranscript(saved.reason));
        return;
    }
    // What the user typed meanwhile is not thrown away for the transcript; saving it writes the
    // file that has arrived, as any saving writes the file shown.
    if (m_editor->document()->isModified()) {
        const DownloadsPath path = downloadsFilePath(videoId, QStringLiteral(".txt"));
        if (!path.path.isEmpty() && QFileInfo::exists(path.path)) {
            transcriptFile = path.path;
            m_textLoaded = true;
        }
        _setStatus(kArrivedNotShown);
        return;
    }
    _initializeFile();
}

void ReaderPage::_readTxtFile(const QString& path) {
    QFile file(path);
    QString error;
    QString text;
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
    } else {
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            error = file.errorString();
        } else {
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            text = utf8.decode(bytes); // without the byte-order mark
            if (utf8.hasError())
                error = QStringLiteral("the file is not valid UTF-8 text");
            m_readBytes = bytes;
            m_byteOrderMark = bytes.startsWith(kByteOrderMark);
            // Mostly CRLF line ends are written back as CRLF.
            m_crlf = bytes.count("\r\n") * 2 > bytes.count('\n');
        }
    }
    if (!error.isEmpty()) {
        m_editor->clear();
        _setStatus(QStringLiteral("Ошибка при чтении файла: ") + error);
        return;
    }
    m_editor->setPlainText(text);
    m_readText = m_editor->toPlainText();
    m_textLoaded = true;
    _setStatus(QString());
}

QByteArray ReaderPage::_fileBytes() const {
    const QString text = m_editor->toPlainText();
    // Unedited, the file is written back byte for byte: the editor may have changed what it
    // does not show (a lone CR, a no-break space).
    if (text == m_readText)
        return m_readBytes;
    QByteArray bytes = m_byteOrderMark ? kByteOrderMark : QByteArray();
    bytes +=
        (m_crlf ? QString(text).replace(QLatin1Char('\n'), QStringLiteral("\r\n")) : text).toUtf8();
    return bytes;
}

void ReaderPage::_saveFile() {
    if (!transcriptFile || !m_textLoaded) {
        _setStatus(QStringLiteral("Файл не загружен"));
        return;
    }
    const QByteArray bytes = _fileBytes();
    // A failure leaves the file as it was, and the line says what the system said.
    if (const Replaced saved = replaceFile(*transcriptFile, bytes); !saved.result) {
        console::line(QStringLiteral("The transcript was not saved: ") + saved.result.error);
        _setStatus(QStringLiteral("Ошибка при сохранении файла: ") + reason::ofFile(saved.result));
        return;
    }
    _setStatus(QStringLiteral("Изменения успешно сохранены"));
    // Clears this save's message only: a later report stays as long as its own rule says.
    QTimer::singleShot(m_savedLineMs, this, [this, serial = m_statusSerial] {
        if (serial == m_statusSerial)
            _setStatus(QString());
    });
}
