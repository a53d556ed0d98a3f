#pragma once

#include <QString>
#include <QStringList>

// Small media for tests, made by the real ffmpeg from its arguments (inputs, options, the file
// to write last). True when ffmpeg made it.
bool makeMedia(const QStringList& arguments);

// ffmpeg's options for a generated input: "testsrc=size=160x90:duration=2", "sine=duration=2".
QStringList generated(const QString& source);
