#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

// The process's resident memory, in MiB (Linux), for the drivers that report it.
inline double residentMiB() {
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? double(fields[1].toLongLong()) * 4096 / (1024.0 * 1024.0) : 0;
}

// The part of the resident memory that is the process's own (anonymous: its heap, stacks),
// in MiB (Linux), apart from the pages of files it maps, which the system can drop at will.
inline double ownResidentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("RssAnon:"))
            return double(line.mid(8).trimmed().split(' ').front().toLongLong()) / 1024.0;
    return 0;
}
