#include "media_files.h"

#include <QBuffer>
#include <QImage>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fstream>

bool mediaToolsHere() {
    static const bool here = !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
    return here;
}

bool makeMedia(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} +
                      arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

QStringList generated(const QString& source) {
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source};
}

std::string fileBytes(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    std::ifstream in(file, std::ios::binary);
    if (error || !in)
        return {};
    std::string bytes(size_t(size), '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

namespace {

// One entry of the format section, as ffprobe prints it.
QString formatEntry(const std::filesystem::path& file, const QString& entry) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                 QStringLiteral("format=") + entry, QStringLiteral("-of"),
                 QStringLiteral("csv=p=0"), QString::fromStdString(file.string())});
    probe.waitForFinished(30000);
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

} // namespace

QString mediaFormat(const std::filesystem::path& file) {
    return formatEntry(file, QStringLiteral("format_name"));
}

double mediaDuration(const std::filesystem::path& file) {
    return formatEntry(file, QStringLiteral("duration")).toDouble(); // QString's: no locale
}

bool makeSpeech(const QString& text, const QStringList& output) {
    QTemporaryDir dir;
    const QString wave = dir.filePath(QStringLiteral("speech.wav"));
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"),
                 {QStringLiteral("-v"), QStringLiteral("ru"), QStringLiteral("-w"), wave, text});
    if (!espeak.waitForFinished(60000) || espeak.exitStatus() != QProcess::NormalExit ||
        espeak.exitCode() != 0)
        return false;
    return makeMedia(QStringList{QStringLiteral("-i"), wave} + output);
}

QByteArray pngBytes(const QColor& colour, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
