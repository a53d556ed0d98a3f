#include "reader_page.h"

#include "media_download.h"
#include "navigator.h"
#include "page_frame.h"
#include "theme.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTimer>
#include <QVBoxLayout>

ReaderPage::ReaderPage(Navigator* navigator, QString id, QWidget* parent)
    : QWidget(parent)
    , videoId(std::move(id)) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(12, 8, 12, 8);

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
    column->addWidget(m_editor, 1);

    m_save = makeActionButton(QStringLiteral("Сохранить изменения"), body);
    column->addWidget(m_save, 0, Qt::AlignHCenter);

    m_frame = new PageFrame(PageFrame::TopButton::Back, PageFrame::Current::None, body, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);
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
        _setStatus(QStringLiteral("Подождите немного и попробуйте снова"));
        return;
    }
    _loadFile(path.path);
}

void ReaderPage::_loadFile(const QString& path) {
    if (!QFileInfo::exists(path)) {
        _setStatus(QStringLiteral("Подождите немного и попробуйте снова"));
        return;
    }
    transcriptFile = path;
    _readTxtFile(path);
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
            text = utf8.decode(bytes);
            if (utf8.hasError())
                error = QStringLiteral("the file is not valid UTF-8 text");
        }
    }
    if (!error.isEmpty()) {
        m_editor->clear();
        _setStatus(QStringLiteral("Ошибка при чтении файла: ") + error);
        return;
    }
    m_editor->setPlainText(text);
    m_textLoaded = true;
    _setStatus(QString());
}

void ReaderPage::_saveFile() {
    if (!transcriptFile || !m_textLoaded) {
        _setStatus(QStringLiteral("Файл не загружен"));
        return;
    }
    const QByteArray bytes = m_editor->toPlainText().toUtf8();
    QSaveFile file(*transcriptFile);
    const bool saved =
        file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    if (!saved) {
        _setStatus(QStringLiteral("Ошибка при сохранении файла: ") + file.errorString());
        return;
    }
    _setStatus(QStringLiteral("Изменения успешно сохранены"));
    // Clears this save's message only: a later report stays as long as its own rule says.
    QTimer::singleShot(kSuccessShownMs, this, [this, serial = m_statusSerial] {
        if (serial == m_statusSerial)
            _setStatus(QString());
    });
}
