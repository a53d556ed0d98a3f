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
