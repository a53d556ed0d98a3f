// How files are replaced (every file the application writes: test.json, history.json,
// downloads, transcripts, the reader's save), on the system the suite runs on: in a folder
// whose path has Cyrillic letters and spaces and is longer than Windows' old 260 characters;
// and on Windows over a file that another program holds open the way an editor does.

#include "support/part_writer.h"
#include "whole_file.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <functional>
#include <utility>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The ways a file is replaced, each writing `bytes` over `path`.
using Writer = std::function<IoResult(const QString& path, const QByteArray& bytes)>;

IoResult download(const QString& path, const QByteArray& bytes) {
    IoResult failure;
    auto part = PartFile::create(path, &failure);
    if (!part)
        return failure;
    if (IoResult written = part->write(bytes); !written)
        return written;
    const PartFile::Committed committed = part->commit(/*replace=*/true);
    return committed.outcome == PartFile::Commit::Done ? IoResult{} : committed.failure;
}

void addWriters() {
    QTest::addColumn<Writer>("write");
    QTest::newRow("whole file") << Writer([](const QString& path, const QByteArray& bytes) {
        return replaceFile(path, bytes).result;
    });
    QTest::newRow("whole file, if unchanged")
        << Writer([](const QString& path, const QByteArray& bytes) {
               return replaceFileIfUnchanged(path, bytes, stampOf(path)).result;
           });
    QTest::newRow("download") << Writer(download);
    QTest::newRow("download, in pieces")
        << Writer([](const QString& path, const QByteArray& bytes) {
               IoResult failure;
               auto part = PartFile::create(path, &failure);
               if (!part)
                   return failure;
               // Pieces of one to seven bytes, an empty one among them, more than one system
               // call takes (IOV_MAX, 1,024) when the bytes are many.
               std::vector<QByteArray> pieces{QByteArray()};
               for (qsizetype at = 0, n = 1; at < bytes.size(); at += n, n = n % 7 + 1)
                   pieces.push_back(bytes.mid(at, n));
               if (IoResult written = part->write(std::span<const QByteArray>(pieces)); !written)
                   return written;
               const PartFile::Committed committed = part->commit(/*replace=*/true);
               return committed.outcome == PartFile::Commit::Done ? IoResult{} : committed.failure;
           });
}

} // namespace

Q_DECLARE_METATYPE(Writer)

class WholeFileTest : public QObject {
    Q_OBJECT

private slots:
    void longPathWithCyrillicLettersAndSpaces_data() { addWriters(); }
    void longPathWithCyrillicLettersAndSpaces() {
        QFETCH(Writer, write);
        QTemporaryDir dir;
        QString folder = dir.path();
        while (folder.size() < 300)
            folder += QStringLiteral("/Папка Ивана ё");
        QVERIFY(QDir().mkpath(folder));
        const QString target = folder + QStringLiteral("/Загрузки видео.json");

        QVERIFY2(write(target, "первое"), qPrintable(write(target, "первое").error));
        QVERIFY(write(target, "второе"));
        QCOMPARE(contentOf(target), QByteArray("второе"));
        // Many bytes (in pieces: thousands of them), every one in its place.
        QByteArray many;
        for (int i = 0; i < 40000; ++i)
            many += char('a' + i % 23);
        QVERIFY(write(target, many));
        QCOMPARE(contentOf(target), many);
        QVERIFY(stampOf(target));
        QCOMPARE(filesIn(folder), QStringList{QStringLiteral("Загрузки видео.json")});
    }

    // A large download written past the system's cache holds every byte in its place, whatever
    // the sizes of its pieces against the disk's blocks (4 KiB) and the writer's buffer (4 MiB),
    // with bytes written through the cache before it or a flush in the middle.
    void writtenPastTheCacheIsWhole_data() {
        QTest::addColumn<qint64>("before"); // written before the switch
        QTest::addColumn<qint64>("size");   // written after it
        QTest::addColumn<qint64>("piece");  // the pieces' size, a few of them a call
        QTest::addColumn<bool>("flushHalfway");
        constexpr qint64 kMiB = 1024 * 1024;
        QTest::newRow("nothing") << 0LL << 0LL << 1LL << false;
        QTest::newRow("one byte") << 0LL << 1LL << 1LL << false;
        QTest::newRow("a block less one") << 0LL << 4095LL << 4095LL << false;
        QTest::newRow("one block") << 0LL << 4096LL << 4096LL << false;
        QTest::newRow("a block and one") << 0LL << 4097LL << 4097LL << false;
        QTest::newRow("the buffer, in pieces as the network gives them")
            << 0LL << 4 * kMiB << 26 * 1024LL + 7 << false;
        QTest::newRow("the buffer and one byte") << 0LL << 4 * kMiB + 1 << 4 * kMiB + 1 << false;
        QTest::newRow("pieces larger than the buffer") << 0LL << 19 * kMiB + 5 << 5 * kMiB << false;
        QTest::newRow("after a block through the cache") << 4096LL << 9 * kMiB << 65536LL << false;
        QTest::newRow("after bytes that end inside a block")
            << 100LL << 9 * kMiB << 65536LL << false;
        QTest::newRow("a flush in the middle") << 0LL << 9 * kMiB + 3 << 1000003LL << true;
    }
    void writtenPastTheCacheIsWhole() {
        QFETCH(qint64, before);
        QFETCH(qint64, size);
        QFETCH(qint64, piece);
        QFETCH(bool, flushHalfway);
        QByteArray bytes(before + size, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7 + i / 4096) % 251); // no two blocks alike
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("Видео.mp4"));
        IoResult failure;
        auto part = PartFile::create(target, &failure);
        QVERIFY2(part, qPrintable(failure.error));
        if (before > 0)
            QVERIFY(part->write(QByteArrayView(bytes).first(before)));
        part->writePastTheCache();
        // Three pieces a call, as the download hands them over; every other call a single one.
        qsizetype at = before;
        for (int call = 0; at < bytes.size(); ++call) {
            if (flushHalfway && at - before >= size / 2 && std::exchange(flushHalfway, false))
                QVERIFY(part->flush());
            if (call % 2 == 1) {
                const qsizetype n = std::min<qsizetype>(piece, bytes.size() - at);
                QVERIFY(part->write(QByteArrayView(bytes).sliced(at, n)));
                at += n;
                continue;
            }
            std::vector<QByteArray> pieces;
            for (int i = 0; i < 3 && at < bytes.size(); ++i) {
                const qsizetype n = std::min<qsizetype>(piece, bytes.size() - at);
                pieces.push_back(bytes.mid(at, n));
                at += n;
            }
            QVERIFY(part->write(std::span<const QByteArray>(pieces)));
        }
        QCOMPARE(part->commit(/*replace=*/true).outcome, PartFile::Commit::Done);
        QCOMPARE(QFileInfo(target).size(), bytes.size());
        QVERIFY(contentOf(target) == bytes);
        QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("Видео.mp4")});
    }

    // A transcript is never written over: the second one finds the first in place.
    void transcriptIsNeverReplaced() {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("Иван видео.txt"));
        const auto writeTranscript = [&](const char* text) {
            IoResult failure;
            auto part = PartFile::create(target, &failure);
            return part && part->write(text) ? part->commit(/*replace=*/false).outcome
                                             : PartFile::Commit::Failed;
        };
        QCOMPARE(writeTranscript("первый"), PartFile::Commit::Done);
        QCOMPARE(writeTranscript("второй"), PartFile::Commit::TargetExists);
        QCOMPARE(contentOf(target), QByteArray("первый"));
        QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("Иван видео.txt")});
    }

    // Held open for longer than the write waits: it fails and says why, the old file intact and
    // no temporary file left. Let go while it waits: the write goes through.
    void targetHeldOpenByAnotherProgram_data() { addWriters(); }
    void targetHeldOpenByAnotherProgram() {
#ifndef Q_OS_WIN
        QSKIP("a file open elsewhere is replaced at once here; only Windows refuses to");
#else
        QFETCH(Writer, write);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("history.json"));
        QVERIFY(write(target, "old"));
        const auto holdFor = [&](int ms, QProcess& holder) {
            holder.start(QStringLiteral(HOLD_OPEN), {target, QString::number(ms)});
            return holder.waitForReadyRead(10000) && holder.readLine().startsWith("held");
        };

        QProcess longHolder;
        QVERIFY(holdFor(6000, longHolder));
        const IoResult refused = write(target, "new");
        QVERIFY(!refused);
        QVERIFY2(refused.error.contains(QStringLiteral("open in another program")),
                 qPrintable(refused.error));
        QCOMPARE(contentOf(target), QByteArray("old"));
        QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("history.json")});
        longHolder.kill();
        longHolder.waitForFinished();

        QProcess briefHolder;
        QVERIFY(holdFor(500, briefHolder));
        const IoResult written = write(target, "new");
        QVERIFY2(written, qPrintable(written.error));
        QCOMPARE(contentOf(target), QByteArray("new"));
        QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("history.json")});
        briefHolder.waitForFinished();
#endif
    }
    // What a rename would drop is kept: a hidden file stays hidden. A read-only one is the
    // user's refusal: it is not replaced, the error says so at once, and nothing is left.
    void windowsAttributesAreKept_data() {
        addWriters();
    }
    void windowsAttributesAreKept() {
#ifndef Q_OS_WIN
        QSKIP("Windows attributes; the permission bits are kept by the screens' test of modes");
#else
        QFETCH(Writer, write);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("Расшифровка.txt"));
        const std::wstring native = QDir::toNativeSeparators(target).toStdWString();
        QVERIFY(write(target, "old"));
        QVERIFY(SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_HIDDEN));
        QVERIFY(write(target, "new"));
        QCOMPARE(contentOf(target), QByteArray("new"));
        QVERIFY(GetFileAttributesW(native.c_str()) & FILE_ATTRIBUTE_HIDDEN);

        QVERIFY(SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_READONLY));
        QElapsedTimer timer;
        timer.start();
        const IoResult refused = write(target, "newer");
        QVERIFY(!refused);
        QVERIFY2(timer.elapsed() < 1000, "refused at once, not waited on as a file held open");
        QVERIFY2(!refused.error.contains(QStringLiteral("open in another program")),
                 qPrintable(refused.error));
        QCOMPARE(contentOf(target), QByteArray("new"));
        QVERIFY(GetFileAttributesW(native.c_str()) & FILE_ATTRIBUTE_READONLY);
        QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("Расшифровка.txt")});
        QVERIFY(SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_NORMAL));
#endif
    }
    // What a killed writer leaves is gone by the next write of that name (in this process or
    // another) and by the start-up's sweep of the folder; a part that another running copy is
    // still writing stays, and so does every file that is not a part of ours.
    void leftoversOfAKilledWriterAreRemoved() {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("Видео 1.mp4"));
        const QStringList foreign = {QStringLiteral("Видео 1.mp4.part"), // a browser's
                                     QStringLiteral("Видео 1.mp4.abc.part"),
                                     QStringLiteral("Видео 1.mp4.abcdef.partial"),
                                     QStringLiteral("other.json.abcdef.part")};
        for (const QString& name : foreign) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        PartWriter killed(target);
        PartWriter running(target);
        QVERIFY(!killed.part.isEmpty() && !running.part.isEmpty());
        QVERIFY(killed.part != running.part);
        killed.kill();
        QVERIFY(filesIn(dir.path()).contains(killed.part));

        QCOMPARE(removeLeftoverParts(target), 1);
        QStringList expected = foreign + QStringList{running.part};
        expected.sort();
        QCOMPARE(filesIn(dir.path()), expected);

        PartWriter killedAgain(target);
        killedAgain.kill();
        QVERIFY(replaceFile(target, "whole").result); // the next write of the name
        expected << QStringLiteral("Видео 1.mp4");
        expected.sort();
        QCOMPARE(filesIn(dir.path()), expected);

        QVERIFY(running.finish());
        expected.removeOne(running.part);
        QCOMPARE(filesIn(dir.path()), expected);

        // The start-up's sweep: any target with one of the names asked for.
        PartWriter mp4(dir.filePath(QStringLiteral("v2.mp4")));
        PartWriter json(dir.filePath(QStringLiteral("v2.json")));
        PartWriter live(dir.filePath(QStringLiteral("v3.mp4")));
        mp4.kill();
        json.kill();
        constexpr std::array<QStringView, 2> kMedia = {u".mp4", u".mp3"};
        QCOMPARE(removeLeftoverPartsIn(dir.path(), kMedia), 1);
        expected << json.part << live.part;
        expected.sort();
        QCOMPARE(filesIn(dir.path()), expected);
    }
};

QTEST_GUILESS_MAIN(WholeFileTest)
#include "test_whole_file.moc"
