// The programs that the service runs (ffmpeg, yt-dlp), through its one runner: arguments reach
// them exactly as given, on Windows too where they pass through one command line; their output
// is read as bytes; a program that is not there is named with where to get it. The programs are
// small ones of ours (tests/programs), which every system of the suite can build.

#include "jobs/child_process.h"
#include "speech/speech.h"
#include "stand_in_decoder.h"

#include <QtTest>

#include <cstring>

using namespace std::chrono_literals;

class ChildProgramsTest : public QObject {
    Q_OBJECT

private slots:
    // On Windows the arguments become one command line, quoted by the rules CommandLineToArgvW
    // undoes; no shell reads it, so cmd's specials are plain characters.
    void argumentsArriveAsGiven_data() {
        QTest::addColumn<QByteArrayList>("arguments"); // UTF-8
        QTest::newRow("spaces") << QByteArrayList{"two words", " leading", "trailing ", "a\tb"};
        QTest::newRow("quotes") << QByteArrayList{"say \"hi\"", "\"", "\"\"", "'single'"};
        QTest::newRow("backslashes") << QByteArrayList{"C:\\folder\\", "a\\\\b", "\\\\server\\x"};
        QTest::newRow("backslashes before quotes")
            << QByteArrayList{"a\\\"b", "a\\\\\"b", "end\\\\", "with space\\"};
        QTest::newRow("empty ones") << QByteArrayList{"", "between", ""};
        QTest::newRow("Cyrillic") << QByteArrayList{"Иван Петров", "Загрузки\\видео ё.mp4"};
        QTest::newRow("cmd's specials")
            << QByteArrayList{"%PATH%", "^", "a & b", "a|b", "<in >out", "!x!", "(a)"};
        QTest::newRow("line break") << QByteArrayList{"line\nbreak"};
    }
    void argumentsArriveAsGiven() {
        QFETCH(QByteArrayList, arguments);
        std::vector<std::string> given;
        std::string expected;
        for (const QByteArray& argument : arguments) {
            given.push_back(argument.toStdString());
            expected += argument.toStdString() + '\0';
        }
        const ProgramRun run = runProgram(PRINT_ARGUMENTS, given, {}, 30s);
        QVERIFY(run.ok());
        QCOMPARE(QByteArray::fromStdString(run.output), QByteArray::fromStdString(expected));
    }

    // The decoder's samples reach the engine byte for byte: CR, LF, Ctrl+Z and NUL among them.
    void decodedSoundIsReadAsBytes() {
        const auto decoded = Speech::decode(STAND_IN_DECODER, "any media.mp4", {}, 30s);
        QVERIFY(decoded.value);
        const std::vector<float>& samples = *decoded.value;
        QCOMPARE(samples.size(), size_t(kStandInSamples));
        for (int i = 0; i < kStandInSamples; ++i) {
            const float expected = standInSample(i);
            QVERIFY2(std::memcmp(&samples[size_t(i)], &expected, sizeof expected) == 0,
                     qPrintable(QStringLiteral("sample %1").arg(i)));
        }
        // Longer than the longest transcribed: refused, the stand-in's two seconds past one.
        const auto refused = Speech::decode(STAND_IN_DECODER, "any media.mp4", {}, 30s, 1s);
        QVERIFY(!refused.value);
        QCOMPARE(refused.error.status, 413);
    }

    void missingProgramIsNamedWithWhereToGetIt_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("where");
        QTest::newRow("ffmpeg") << QStringLiteral("ffmpeg-that-is-not-here")
                                << QStringLiteral("https://ffmpeg.org/download.html");
        QTest::newRow("yt-dlp") << QStringLiteral("yt-dlp-that-is-not-here")
                                << QStringLiteral("https://github.com/yt-dlp/yt-dlp");
    }
    void missingProgramIsNamedWithWhereToGetIt() {
        QFETCH(QString, program);
        QFETCH(QString, where);
        const ProgramRun run = runProgram(program.toStdString(), {}, {}, 10s);
        QVERIFY(run.missing);
        QVERIFY(!run.started);
        const QString said = QString::fromStdString(run.failure(program.toStdString()));
        QVERIFY2(said.contains(program + QStringLiteral(" was not found beside media-service or "
                                                        "on PATH")),
                 qPrintable(said));
        QVERIFY2(said.contains(where), qPrintable(said));
    }
};

QTEST_GUILESS_MAIN(ChildProgramsTest)
#include "test_child_programs.moc"
