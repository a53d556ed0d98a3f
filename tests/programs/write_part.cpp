// A writer of a part file that is killed mid-way, as a download or a search is when the
// application crashes: it makes the part file of TARGET, reserves SIZE bytes, writes half of
// them, prints the part file's name on a line and waits until its standard input closes (or it
// is killed). Standard input closed: the part is discarded, as a writer that ends does.
//   write_part TARGET SIZE

#include "whole_file.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3)
        return 2;
    IoResult failure;
    const std::unique_ptr<PartFile> part = PartFile::create(arguments[1], &failure);
    if (!part) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(failure.error));
        return 1;
    }
    const qint64 size = arguments[2].toLongLong();
    part->reserve(size);
    if (!part->write(QByteArray(qsizetype(size / 2), 'x')))
        return 1;
    const QString name = QFileInfo(part->temporaryPath()).fileName();
    std::printf("%s\n", name.toUtf8().constData());
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
