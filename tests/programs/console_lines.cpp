// Writes console lines as the application does, a long one among them, with no reader on the
// other side of its standard output yet: once the calls have returned it makes the file MARK,
// then waits until its standard input closes and ends as the application does, by returning
// from main.
//   console_lines MARK LONG_LINE_BYTES

#include "console.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <string>

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3)
        return 2;
    console::line(QStringLiteral("первая"));
    console::lineUtf8(console::Pieces{std::string(size_t(arguments[2].toLongLong()), 'x')});
    console::line(QStringLiteral("вторая"));
    console::uncaughtError(QStringLiteral("test"), QStringLiteral("boom\nagain"));
    console::line(QStringLiteral("третья"));
    QFile mark(arguments[1]);
    if (!mark.open(QIODevice::WriteOnly))
        return 1;
    mark.close();
    while (std::fgetc(stdin) != EOF) {
    }
    return 0;
}
