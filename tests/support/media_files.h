#pragma once

#include <QByteArray>
#include <QColor>
#include <QSize>
#include <QString>

#include <QStringList>
#include <filesystem>
#include <string>

// The tests' media come from the build machine's ffmpeg, ffprobe and espeak-ng. Under Wine
// there are no Windows builds of them: a test that makes media skips there, and says why.
bool mediaToolsHere();
#define REQUIRE_MEDIA_TOOLS()                                                                      \
    do {                                                                                           \
        if (!mediaToolsHere())                                                                     \
            QSKIP("needs ffmpeg and espeak-ng, which this system does not have (the Windows "      \
                  "suite under Wine)");                                                            \
    } while (false)

// Small media for tests, made by the real ffmpeg from its arguments (inputs, options, the file
// to write last). True when ffmpeg made it.
bool makeMedia(const QStringList& arguments);

// ffmpeg's options for a generated input: "testsrc=size=160x90:duration=2", "sine=duration=2".
QStringList generated(const QString& source);

// A file's bytes, read at once (a model file is 78 MB); empty when it cannot be read.
std::string fileBytes(const std::filesystem::path& file);

// ffprobe's name for the container of a file ("mov,mp4,m4a,3gp,3g2,mj2", "mp3"); empty when
// ffprobe cannot read it.
QString mediaFormat(const std::filesystem::path& file);
// Its length in seconds by ffprobe; 0 when ffprobe cannot tell.
double mediaDuration(const std::filesystem::path& file);

// `text` spoken in Russian by espeak-ng, then encoded by ffmpeg with `output` (its options and
// the file to write last). True when both did it.
bool makeSpeech(const QString& text, const QStringList& output);

// A picture of one colour, encoded as PNG: what a thumbnail server of a test answers.
QByteArray pngBytes(const QColor& colour, QSize size = {64, 36});
