// The programs that the service runs (ffmpeg, yt-dlp), through its one runner: arguments reach
// them exactly as given, on Windows too where they pass through one command line; their output
// is read as bytes; a program that is not there is named with where to get it. The programs are
// small ones of ours (tests/programs), which every system of the suite can build.

#include "jobs/child_process.h"
#include "platform/system.h"
#include "speech/speech.h"
#include "stand_in_decoder.h"
#ifdef MEDIA_SERVICE_HAS_WHISPER
#include "speech/whisper_transcriber.h"
#include "whisper_model.h"
#endif

#include <QTemporaryDir>
#include <QtTest>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>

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
        QVERIFY2(decoded.value, decoded.error.reason.c_str());
        const std::vector<float>& samples = *decoded.value;
        QCOMPARE(samples.size(), size_t(kStandInSamples));
        for (int i = 0; i < kStandInSamples; ++i) {
            // Bit for bit: a changed byte may still make a float that compares equal.
            const auto got = std::bit_cast<std::uint32_t>(samples[size_t(i)]);
            const auto expected = std::bit_cast<std::uint32_t>(standInSample(i));
            QVERIFY2(got == expected, qPrintable(QStringLiteral("sample %1").arg(i)));
        }
        // Longer than the longest transcribed: refused, the stand-in's two seconds past one.
        const auto refused = Speech::decode(STAND_IN_DECODER, "any media.mp4", {}, 30s, 1s);
        QVERIFY(!refused.value);
        QCOMPARE(refused.error.kind, Failure::TooLarge);
    }

#ifdef MEDIA_SERVICE_HAS_WHISPER
    // The real engine transcribes what the stand-in decodes, through the same pipe code: the
    // suite's ffmpeg is a Linux program, so on Windows this is how the engine is fed. The
    // model has the tiny shape and pseudo-random weights (no weights can be fetched here), so
    // its text is noise: only that there is a transcript, valid UTF-8, kept in the cache.
    void engineIsFedThroughTheDecodersPipe() {
        QTemporaryDir dir;
        const std::filesystem::path folder = platform::pathOf(dir.path().toStdString());
        std::string error;
        QVERIFY2(writeWhisperModel(folder / "tiny.bin", *whisperShape("tiny"), 1, error),
                 error.c_str());
        Speech::Options options;
        options.ffmpeg = STAND_IN_DECODER;
        Speech speech(std::make_unique<WhisperTranscriber>(folder / "tiny.bin",
                                                           WhisperTranscriber::Options{"auto", 2}),
                      folder / "speech", options);
        const std::filesystem::path media = folder / u8"видео с речью.mp4"; // what is decoded
        std::ofstream(media, std::ios::binary) << "stands for a media file";
        const auto text = speech.transcript("standIn0001", media, {});
        QVERIFY2(text.value, text.error.reason.c_str());
        const QByteArray bytes = QByteArray::fromStdString(text.value->text);
        QCOMPARE(QString::fromUtf8(bytes).toUtf8(), bytes);
        QVERIFY(std::filesystem::exists(folder / "speech" / "standIn0001.txt"));
    }
#endif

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
