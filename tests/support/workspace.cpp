#include "workspace.h"

#include "history.h"
#include "services.h"

#include <QFile>

#include <stdexcept>

TemporaryFolder::TemporaryFolder() {
    if (!m_dir.isValid())
        throw std::runtime_error("cannot make a temporary folder");
}

QString TemporaryFolder::path(const QString& relative) const {
    return relative.isEmpty() ? m_dir.path() : m_dir.filePath(relative);
}

void TemporaryFolder::write(const QString& relative, const QByteArray& bytes) const {
    writeFile(path(relative), bytes);
}

QByteArray TemporaryFolder::read(const QString& relative) const {
    return readFile(path(relative));
}

void TemporaryFolder::writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        throw std::runtime_error("cannot write a test file");
}

QByteArray TemporaryFolder::readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool TemporaryFolder::exists(const QString& relative) const {
    return QFile::exists(path(relative));
}

Workspace::Workspace(bool withAssets)
    : m_previous(QDir::currentPath()) {
    if (withAssets)
        QDir(path()).mkdir(QStringLiteral("assets"));
    QDir::setCurrent(path());
}

Workspace::~Workspace() {
    finishHistoryWrites(); // none may land in the next test's folder
    QDir::setCurrent(m_previous);
}

QByteArray Workspace::readHistory() const {
    finishHistoryWrites();
    return read(QStringLiteral("assets/history.json"));
}

IoResult saveHistoryAndWait(const Json& entries) {
    IoResult outcome = IoResult::failure(QStringLiteral("not reported"));
    saveVideosToJson(entries, [&outcome](const IoResult& result) { outcome = result; });
    finishHistoryWrites();
    return outcome;
}

TemporaryDownloads::TemporaryDownloads() {
    Services::current().downloads = std::make_unique<FixedDownloadsFolder>(path());
}

TemporaryDownloads::~TemporaryDownloads() {
    if (Services* services = Services::installed())
        services->downloads.reset();
}

QStringList TemporaryDownloads::files() const {
    return QDir(path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

ConsoleCapture::ConsoleCapture() {
    Services::current().console = [this](console::Stream stream, const QString& text) {
        (stream == console::Stream::Out ? out : err).append(text);
    };
}

ConsoleCapture::~ConsoleCapture() {
    if (Services* services = Services::installed())
        services->console = {};
}
