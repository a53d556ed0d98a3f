#include "workspace.h"

#include "platform_services.h"

#include <QFile>
#include <stdexcept>

Workspace::Workspace(bool withAssets)
    : m_previous(QDir::currentPath()) {
    if (!m_dir.isValid())
        throw std::runtime_error("cannot make a temporary folder");
    if (withAssets)
        QDir(m_dir.path()).mkdir(QStringLiteral("assets"));
    QDir::setCurrent(m_dir.path());
}

Workspace::~Workspace() {
    QDir::setCurrent(m_previous);
}

QString Workspace::path(const QString& relative) const {
    return relative.isEmpty() ? m_dir.path() : m_dir.filePath(relative);
}

void Workspace::write(const QString& relative, const QByteArray& bytes) const {
    QFile file(path(relative));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write a test file");
}

QByteArray Workspace::read(const QString& relative) const {
    QFile file(path(relative));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool Workspace::exists(const QString& relative) const {
    return QFile::exists(path(relative));
}

ConsoleCapture::ConsoleCapture() {
    console::setSinkForTesting([this](console::Stream stream, const QString& text) {
        (stream == console::Stream::Out ? out : err).append(text);
    });
}

ConsoleCapture::~ConsoleCapture() {
    console::setSinkForTesting({});
}

TemporaryDownloads::TemporaryDownloads() {
    if (!m_dir.isValid())
        throw std::runtime_error("cannot make a temporary folder");
    platform::setDownloadsFolder(std::make_unique<FixedDownloadsFolder>(m_dir.path()));
}

TemporaryDownloads::~TemporaryDownloads() {
    platform::setDownloadsFolder(nullptr);
}

QString TemporaryDownloads::path(const QString& name) const {
    return name.isEmpty() ? m_dir.path() : m_dir.filePath(name);
}

QByteArray TemporaryDownloads::read(const QString& name) const {
    QFile file(path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TemporaryDownloads::write(const QString& name, const QByteArray& bytes) const {
    QFile file(path(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write a test file");
}

bool TemporaryDownloads::exists(const QString& name) const {
    return QFile::exists(path(name));
}

QStringList TemporaryDownloads::files() const {
    return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}
