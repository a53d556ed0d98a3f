// A folder of the user's own media as the service's source, on small media that the test makes
// with the real ffmpeg: the scan (titles, descriptions, ids, pictures), the MP4 copy and the MP3
// extract made once into the cache, transcripts beside the media, the search, and failures.

#include "http/connections.h"
#include "http/service.h"
#include "sources/folder_source.h"
#include "support/media_files.h"
#include "support/media_service_process.h"
#include "support/scripted_server.h"
#include "support/test_services.h"

#include <nlohmann/json.hpp>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

namespace {

namespace fs = std::filesystem;

void ffmpeg(const QStringList& arguments) {
    QVERIFY(makeMedia(arguments));
}

QStringList lavfi(const char* source) {
    return generated(QString::fromLatin1(source));
}

std::vector<std::string> titles(const std::vector<SourceEntry>& entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const SourceEntry& entry : entries)
        out.push_back(entry.title);
    return out;
}

} // namespace

class FolderSourceTest : public ServicesTest {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    fs::path m_library;

    fs::path cache(const char* name) const { return fs::path(m_dir.path().toStdString()) / name; }

    // The executable started on a folder of media, until it says it listens, then killed: its
    // first line and all it wrote to standard error.
    static std::pair<QString, QString> startOf(const fs::path& library, const fs::path& cache) {
        QProcess service;
        service.start(QStringLiteral(MEDIA_SERVICE_EXECUTABLE),
                      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--library"),
                       QString::fromStdString(library.string()), QStringLiteral("--cache"),
                       QString::fromStdString(cache.string())});
        if (!service.waitForStarted() ||
            !QTest::qWaitFor([&service] { return service.canReadLine(); }, 30000))
            return {QStringLiteral("(no start)"), QString()};
        const QString first = QString::fromUtf8(service.readLine());
        service.kill();
        service.waitForFinished();
        return {first, QString::fromUtf8(service.readAllStandardError())};
    }
    const SourceEntry* byTitle(const std::vector<SourceEntry>& entries, const std::string& title) {
        for (const SourceEntry& entry : entries)
            if (entry.title == title)
                return &entry;
        return nullptr;
    }

private slots:
    // Three media files of three kinds, a photo, and a file that is nothing.
    void initTestCase() {
        REQUIRE_MEDIA_TOOLS();
        m_library = fs::path(m_dir.path().toStdString()) / "library";
        fs::create_directories(m_library / "Мультфильмы");
        fs::create_directories(m_library / "sub");
        const auto at = [&](const char* relative) {
            return QString::fromStdString((m_library / fs::u8path(relative)).string());
        };
        ffmpeg(lavfi("testsrc=size=160x90:rate=10:duration=2") + lavfi("sine=duration=2") +
               QStringList{
                   QStringLiteral("-shortest"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                   QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-metadata"),
                   QStringLiteral("title=Ёжик в тумане"), QStringLiteral("-metadata"),
                   QStringLiteral("comment=Мультфильм о космосе"), at("Мультфильмы/ёжик.mkv")});
        ffmpeg(lavfi("testsrc=size=160x90:rate=10:duration=2") +
               QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"), at("plain.mp4")});
        ffmpeg(lavfi("sine=frequency=300:duration=2") +
               QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                           QStringLiteral("-metadata"), QStringLiteral("title=Песня"),
                           at("sub/song.mp3")});
        std::ofstream(m_library / "sub" / "song.txt") << "Текст песни";
        ffmpeg(lavfi("testsrc=size=160x90") +
               QStringList{QStringLiteral("-frames:v"), QStringLiteral("1"), at("photo.jpg")});
        std::ofstream(m_library / "broken.avi") << "not a video at all";
    }

    void scanListsWhatFfprobeCanRead() {
        FolderSource source(m_library, cache("cache"));
        const auto all = source.search("", {});
        QVERIFY(all.value);
        // In path order; broken.avi and the photo are left out.
        QCOMPARE(titles(*all.value), (std::vector<std::string>{"plain", "Песня", "Ёжик в тумане"}));
        const auto& entries = *all.value;
        QCOMPARE(entries[0].simpleData, std::string("0:02 · видео"));
        QCOMPARE(entries[1].simpleData, std::string("0:02 · аудио"));
        QCOMPARE(entries[2].simpleData, std::string("Мультфильм о космосе"));
        const QRegularExpression idPattern(QStringLiteral("^[A-Za-z0-9_-]{11}$"));
        for (const SourceEntry& entry : entries) {
            QVERIFY2(idPattern.match(QString::fromStdString(entry.id)).hasMatch(),
                     entry.id.c_str());
            QVERIFY(entry.thumbs.empty()); // the service serves its own picture
            const auto picture = source.thumbnail(entry.id);
            QVERIFY(picture);
            QVERIFY(fileBytes(*picture).starts_with("\xFF\xD8")); // a JPEG, also for the song
        }
        QCOMPARE(entries[1].id, FolderSource::idOf("sub/song.mp3"));

        // The same folder scanned again, into another cache: the same ids.
        FolderSource again(m_library, cache("other-cache"));
        const auto second = again.search("", {});
        for (size_t i = 0; i < entries.size(); ++i)
            QCOMPARE((*second.value)[i].id, entries[i].id);
    }

    // A later start takes what ffprobe said from the cache, that it could read a file or not:
    // with an ffprobe that fails on everything, the unchanged files are all still there, and
    // the file it could not read keeps the reason the real one gave; a file changed since is
    // probed again (and here, left out).
    void laterStartProbesOnlyWhatChanged() {
        const fs::path library = fs::path(m_dir.path().toStdString()) / "probed";
        fs::create_directories(library);
        fs::copy_file(m_library / "plain.mp4", library / "a.mp4");
        fs::copy_file(m_library / "sub" / "song.mp3", library / "b.mp3");
        fs::copy_file(m_library / "broken.avi", library / "c.avi");
        const auto failure = [&] {
            const auto probes =
                nlohmann::json::parse(fileBytes(cache("probed-cache") / "probes.json"));
            return probes.at(FolderSource::idOf("c.avi")).value("failure", "");
        };
        const auto names = [&](FolderSource::Programs programs) {
            FolderSource source(library, cache("probed-cache"), std::move(programs));
            return titles(*source.search("", {}).value);
        };
        QCOMPARE(names({}), (std::vector<std::string>{"a", "Песня"}));
        const std::string said = failure();
        QVERIFY2(said.starts_with("ffprobe failed: "), said.c_str());
        FolderSource::Programs failing;
        failing.ffprobe = "false";
        QCOMPARE(names(failing), (std::vector<std::string>{"a", "Песня"}));
        QCOMPARE(failure(), said);
        std::ofstream(library / "a.mp4", std::ios::app) << "more";
        QCOMPARE(names(failing), (std::vector<std::string>{"Песня"}));
    }

    void search_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("found");
        const QString hedgehog = QStringLiteral("Ёжик в тумане");
        QTest::newRow("empty: everything, in path order")
            << QString() << QStringList{QStringLiteral("plain"), QStringLiteral("Песня"), hedgehog};
        QTest::newRow("е for ё") << QStringLiteral("ежик") << QStringList{hedgehog};
        QTest::newRow("any case, a word's beginning")
            << QStringLiteral("КОСМОС") << QStringList{hedgehog};
        QTest::newRow("the description's kind")
            << QStringLiteral("аудио") << QStringList{QStringLiteral("Песня")};
        QTest::newRow("more words matched first") << QStringLiteral("видео ёжик тумане")
                                                  << QStringList{hedgehog, QStringLiteral("plain")};
        QTest::newRow("inside a word is no match") << QStringLiteral("смос") << QStringList{};
    }

    void search() {
        QFETCH(QString, text);
        QFETCH(QStringList, found);
        FolderSource source(m_library, cache("cache"));
        QStringList got;
        for (const std::string& title : titles(*source.search(text.toStdString(), {}).value))
            got << QString::fromStdString(title);
        QCOMPARE(got, found);
    }

    void mediaMadeOnceIntoTheCache() {
        const auto ids = [&] {
            FolderSource source(m_library, cache("cache"));
            return *source.search("", {}).value;
        }();
        FolderSource source(m_library, cache("cache"));

        // An MP4 is served as it is; an MP3 too.
        const auto plain = source.media(ids[0].id, MediaKind::Video, {});
        QVERIFY(plain.value);
        QCOMPARE(*plain.value, m_library / "plain.mp4");
        QCOMPARE(*source.media(ids[1].id, MediaKind::Audio, {}).value,
                 m_library / "sub" / "song.mp3");

        // A Matroska video becomes an MP4 copy with its index first, and an MP3 of its sound.
        const auto video = source.media(ids[2].id, MediaKind::Video, {});
        QVERIFY2(video.value, video.error.reason.c_str());
        QCOMPARE(video.value->parent_path(), fs::canonical(cache("cache")) / "media");
        QVERIFY(mediaFormat(*video.value).contains(QStringLiteral("mp4")));
        const std::string copy = fileBytes(*video.value);
        QVERIFY(copy.find("moov") < copy.find("mdat")); // +faststart
        const auto audio = source.media(ids[2].id, MediaKind::Audio, {});
        QVERIFY2(audio.value, audio.error.reason.c_str());
        QCOMPARE(mediaFormat(*audio.value), QStringLiteral("mp3"));

        // Made once: a source whose ffmpeg always fails still serves them from the cache.
        FolderSource broken(m_library, cache("cache"), {"ffprobe", "false"});
        QCOMPARE(*broken.media(ids[2].id, MediaKind::Video, {}).value, *video.value);
        QCOMPARE(*broken.media(ids[2].id, MediaKind::Audio, {}).value, *audio.value);
    }

    void failuresAreAnsweredAndLeaveNothingHalfMade() {
        FolderSource source(m_library, cache("failing-cache"), {"ffprobe", "false"});
        const auto entries = *source.search("", {}).value;
        const auto video = source.media(entries[2].id, MediaKind::Video, {});
        QVERIFY(!video.value);
        QCOMPARE(video.error.kind, Failure::Failed);
        QVERIFY(video.error.reason.starts_with("ffmpeg failed"));
        QCOMPARE(source.media(entries[1].id, MediaKind::Video, {}).error.kind,
                 Failure::NotFound); // a song
        QCOMPARE(source.media("zzzzzzzzzzz", MediaKind::Audio, {}).error.kind, Failure::NotFound);
        QVERIFY(fs::is_empty(cache("failing-cache") / "media"));

        QCOMPARE(**source.transcript(entries[1].id, {}).value, std::string("Текст песни"));
        QVERIFY(!*source.transcript(entries[2].id, {}).value); // none of its own
    }

    // Through the HTTP layer, as the application asks: the copy made for the request is streamed.
    void servedOverHttp() {
        ScriptedServer server(std::make_unique<ServiceServer>());
        auto owned = std::make_unique<FolderSource>(m_library, cache("cache"));
        const std::string id = owned->search("ежик", {}).value->at(0).id;
        const auto expected = owned->media(id, MediaKind::Video, {});
        MediaService service(std::move(owned));
        service.mount(server.routes());
        server.start();
        httplib::Client client("127.0.0.1", server.port());
        const auto res = client.Post("/download_video",
                                     "{\"url\":\"https://www.youtube.com/watch?v=" + id + "\"}",
                                     "application/json");
        QVERIFY(res);
        QCOMPARE(res->status, 200);
        QVERIFY(res->body == fileBytes(*expected.value));
        const auto picture = client.Get("/thumbnails/" + id + ".jpg");
        QVERIFY(picture);
        QCOMPARE(picture->status, 200);
    }

    // A clip of a video is an MP4 that begins where it was asked (a frame from then, not from
    // the key frame before) and lasts as asked; of a sound, an MP3; asked again, the same file
    // from the cache. The videos' brightness grows by 12 a second. One that MP4 holds as it is,
    // with a key frame shortly before the stretch, is copied from that key frame (its first
    // packets come before the clip's start, which the edit list skips); any other is decoded and
    // encoded again.
    void clipsLandOnTheAskedTimes() {
        const fs::path folder = fs::path(m_dir.path().toStdString()) / "clips-library";
        fs::create_directories(folder);
        const auto at = [&](const char* name) {
            return QString::fromStdString((folder / name).string());
        };
        const auto ramp = [&](const char* name, const char* codec, const char* keyEvery) {
            ffmpeg(lavfi("nullsrc=s=64x36:r=10:d=30,format=gray,geq=lum='T*7'") +
                   lavfi("sine=duration=30") +
                   QStringList{QStringLiteral("-shortest"), QStringLiteral("-c:v"),
                               QString::fromLatin1(codec), QStringLiteral("-g"),
                               QString::fromLatin1(keyEvery), QStringLiteral("-sc_threshold"),
                               QStringLiteral("0"), QStringLiteral("-pix_fmt"),
                               QStringLiteral("yuv420p"), QStringLiteral("-c:a"),
                               QStringLiteral("aac"), at(name)});
        };
        ramp("ramp.mp4", "libx264", "50");    // a key frame every 5 s
        ramp("sparse.mp4", "libx264", "300"); // only at the start
        ramp("mpeg4.mkv", "mpeg4", "50");     // a picture that is not H.264
        ffmpeg(lavfi("sine=frequency=300:duration=20") +
               QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), at("tone.mp3")});
        const fs::path clips = cache("clips-cache") / "clips";
        MediaServiceOptions options;
        options.clipCache = clips;
        ScriptedServer server(std::make_unique<ServiceServer>());
        MediaService service(std::make_unique<FolderSource>(folder, cache("clips-cache")), options);
        service.mount(server.routes());
        server.start();
        httplib::Client client("127.0.0.1", server.port());
        client.set_read_timeout(60, 0);
        const auto clip = [&](const char* file, const char* from, const char* to) {
            return client.Post("/download_clip",
                               nlohmann::json{{"url", "https://www.youtube.com/watch?v=" +
                                                          FolderSource::idOf(file)},
                                              {"from", from},
                                              {"to", to}}
                                   .dump(),
                               "application/json");
        };
        const fs::path probed = folder / "probed";
        const auto probe = [&](const std::string& bytes, const QStringList& what) {
            std::ofstream(probed, std::ios::binary) << bytes;
            QProcess ffprobe;
            ffprobe.start(QStringLiteral("ffprobe"),
                          QStringList{QStringLiteral("-v"), QStringLiteral("error")} + what +
                              QStringList{QStringLiteral("-of"), QStringLiteral("csv=p=0")});
            ffprobe.waitForFinished(30000);
            return QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed();
        };
        const QString probedPath = QString::fromStdString(probed.string());
        const auto duration = [&](const std::string& bytes) {
            std::ofstream(probed, std::ios::binary) << bytes;
            return mediaDuration(probed);
        };

        struct VideoCase {
            const char* file;
            const char* from;
            const char* to;
            double length;
            double seconds; // the first frame's time, as its brightness tells it
            bool leadIn;    // copied from a key frame before the start
        };
        for (const VideoCase& c :
             {VideoCase{"ramp.mp4", "7", "12.5", 5.5, 7, true},
              VideoCase{"ramp.mp4", "10", "13", 3, 10, false}, // copied from this key frame
              VideoCase{"sparse.mp4", "12", "15", 3, 12, false},
              VideoCase{"mpeg4.mkv", "7", "9", 2, 7, false}}) {
            const QString what =
                QStringLiteral("%1 %2-%3")
                    .arg(QLatin1String(c.file), QLatin1String(c.from), QLatin1String(c.to));
            const auto video = clip(c.file, c.from, c.to);
            QVERIFY2(video, qPrintable(what));
            QCOMPARE(video->status, 200);
            QCOMPARE(video->get_header_value("Content-Type"), std::string("video/mp4"));
            QVERIFY2(std::abs(duration(video->body) - c.length) < 1.0,
                     qPrintable(what + QLatin1Char(' ') + QString::number(duration(video->body))));
            QCOMPARE(probe(video->body, {QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                         QStringLiteral("-show_entries"),
                                         QStringLiteral("stream=codec_name"), probedPath}),
                     QStringLiteral("h264"));
            // The first frame shown: 7 a second in video range (16..235).
            const QString movie = QStringLiteral("movie=%1,signalstats").arg(probedPath);
            const double brightness =
                probe(video->body, {QStringLiteral("-f"), QStringLiteral("lavfi"),
                                    QStringLiteral("-i"), movie, QStringLiteral("-show_entries"),
                                    QStringLiteral("frame_tags=lavfi.signalstats.YAVG"),
                                    QStringLiteral("-read_intervals"), QStringLiteral("%+#1")})
                    .toDouble();
            const double expected = 16 + c.seconds * 7 * 219 / 255;
            QVERIFY2(
                std::abs(brightness - expected) < 6,
                qPrintable(what + QStringLiteral(": %1, not %2").arg(brightness).arg(expected)));
            const double firstPacket =
                probe(video->body,
                      {QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                       QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time"),
                       QStringLiteral("-read_intervals"), QStringLiteral("%+#1"), probedPath})
                    .toDouble();
            QVERIFY2((firstPacket < -0.05) == c.leadIn,
                     qPrintable(what + QStringLiteral(": first packet at %1").arg(firstPacket)));
        }
        const auto video = clip("ramp.mp4", "7", "12.5");
        QVERIFY(video);
        const auto kept = fs::last_write_time(*fs::directory_iterator(clips));
        const auto again = clip("ramp.mp4", "7", "12.5");
        QVERIFY(again && again->status == 200 && again->body == video->body);
        QCOMPARE(fs::last_write_time(*fs::directory_iterator(clips)), kept);

        // What a killed cut left is removed by the next cut once no cut can still be writing
        // it; a part as new as one being written stays: it may be another service's.
        const fs::path left = clips / ".part-Ab12Cd-x.mp4", writing = clips / ".part-Ef34Gh-y.mp4";
        std::ofstream(left) << "left";
        std::ofstream(writing) << "writing";
        fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::minutes(12));
        const auto sound = clip("tone.mp3", "3.25", "4.75");
        QVERIFY(!fs::exists(left));
        QVERIFY(fs::exists(writing));
        fs::remove(writing);
        QVERIFY(sound);
        QCOMPARE(sound->status, 200);
        QCOMPARE(sound->get_header_value("Content-Type"), std::string("audio/mpeg"));
        QVERIFY2(std::abs(duration(sound->body) - 1.5) < 1.0,
                 qPrintable(QString::number(duration(sound->body))));

        // What cannot be a clip is refused and leaves nothing in the cache.
        for (const auto& [from, to, status] :
             {std::tuple("12", "7", 400), std::tuple("0", "600.5", 400),
              std::tuple("7,5", "9", 400), std::tuple("-1", "3", 400),
              std::tuple("100", "110", 422)}) {
            const auto refused = clip("ramp.mp4", from, to);
            QVERIFY(refused);
            QCOMPARE(refused->status, status);
        }
        size_t files = 0;
        for (const auto& file : fs::directory_iterator(clips))
            files += platform::utf8Of(file.path().filename()).starts_with(".part-") ? size_t(100)
                                                                                    : size_t(1);
        QCOMPARE(files, size_t(10)); // the five clips and their stamps
    }

    // The executable takes a folder without catalog.json for a folder of media and says, one
    // line each, which files it left out.
    void theServiceSaysWhatItLeftOut() {
        const auto [first, said] = startOf(m_library, cache("cache"));
        QVERIFY(first.contains(QStringLiteral("3 entries")));
        const QStringList lines = said.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].startsWith(QStringLiteral("media-service: broken.avi is left out: ")));
    }

    // A playlist named like a video reads only files: one whose segments need ffmpeg's crypto
    // protocol (an encrypted HLS stream, made here, outside the library) is not read at all.
    void aPlaylistInAFileReachesNoOtherProtocol() {
        const fs::path stream = cache("encrypted-stream");
        const fs::path library = cache("playlist-library");
        fs::create_directories(stream);
        fs::create_directories(library);
        const auto inStream = [&](const char* name) {
            return QString::fromStdString((stream / name).string());
        };
        ffmpeg(lavfi("sine=duration=2") +
               QStringList{QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-f"),
                           QStringLiteral("hls"), QStringLiteral("-hls_enc"), QStringLiteral("1"),
                           QStringLiteral("-hls_enc_key"),
                           QStringLiteral("00112233445566778899aabbccddeeff"),
                           QStringLiteral("-hls_list_size"), QStringLiteral("0"),
                           QStringLiteral("-hls_segment_filename"), inStream("part%d.ts"),
                           inStream("list.m3u8")});
        // ffmpeg reads a key only under a media file's extension.
        fs::rename(stream / "list.m3u8.key", stream / "key.ts");
        std::ifstream in(stream / "list.m3u8");
        std::ofstream playlist(library / "locked.mp4");
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("part"))
                line = (stream / line).string();
            const size_t key = line.find("list.m3u8.key");
            if (key != std::string::npos)
                line = line.substr(0, line.find("URI=\"") + 5) + (stream / "key.ts").string() +
                       line.substr(key + 13);
            playlist << line << '\n';
        }
        playlist.close();
        const auto [first, said] = startOf(library, cache("playlist-cache"));
        QVERIFY2(first.contains(QStringLiteral("0 entries")), qPrintable(first + said));
        QVERIFY2(said.startsWith(QStringLiteral("media-service: locked.mp4 is left out: ")),
                 qPrintable(said));
    }

#ifndef Q_OS_WIN // Windows keeps a folder with an open file from being removed
    // A disk cleaner empties the cache while the service runs: what it made is made again on
    // demand (downloads answered 502 and pictures 404 until a restart), and with the whole
    // folder gone, a second service on it is still refused.
    void theCacheCleanedWhileItRuns() {
        const fs::path cleaned = cache("cleaned-cache");
        MediaServiceProcess service;
        QVERIFY(
            service.start({QStringLiteral("--library"), QString::fromStdString(m_library.string()),
                           QStringLiteral("--cache"), QString::fromStdString(cleaned.string())}));
        httplib::Client http("127.0.0.1", QUrl(service.baseAddress()).port());
        http.set_read_timeout(60, 0);
        const std::string id = FolderSource::idOf("Мультфильмы/ёжик.mkv");
        const auto download = [&](const char* route) {
            const auto res =
                http.Post(route, nlohmann::json{{"url", "https://y/watch?v=" + id}}.dump(),
                          "application/json");
            return res ? res->status : -1;
        };
        const auto picture = [&] {
            const auto res = http.Get("/thumbnails/" + id + ".jpg");
            return res && res->status == 200 && res->body.starts_with("\xFF\xD8");
        };
        QCOMPARE(download("/download_video"), 200);
        QVERIFY(picture());
        for (const char* part : {"media", "thumbnails"})
            fs::remove_all(cleaned / part);
        QCOMPARE(download("/download_video"), 200);
        QVERIFY(picture());

        fs::remove_all(cleaned);
        QProcess second;
        second.start(QStringLiteral(MEDIA_SERVICE_EXECUTABLE),
                     {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--library"),
                      QString::fromStdString(m_library.string()), QStringLiteral("--cache"),
                      QString::fromStdString(cleaned.string())});
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), 1);
        const QString said = QString::fromUtf8(second.readAllStandardError());
        QVERIFY2(said.contains(QStringLiteral("another media-service uses the cache folder")),
                 qPrintable(said));
        QCOMPARE(download("/download_audio"), 200);
        QVERIFY(picture());
    }
#endif

    // A library file written over in place, its size and modification time kept (as cp -p
    // onto it does, or an editor that restores the time), is made from again: the MP3 served
    // was the old one, also after a restart.
    void aFileWrittenOverInPlaceIsMadeAgain() {
        const fs::path library = cache("rewritten");
        fs::create_directories(library);
        const fs::path file = library / "song.mkv";
        ffmpeg(lavfi("sine=duration=1") +
               QStringList{QStringLiteral("-c:a"), QStringLiteral("flac"),
                           QStringLiteral("-metadata"), QStringLiteral("title=Первый"),
                           QString::fromStdString(file.string())});
        const auto titleOfItsMp3 = [&] {
            FolderSource source(library, cache("rewritten-cache"));
            const auto made = source.media(FolderSource::idOf("song.mkv"), MediaKind::Audio, {});
            return made.value ? fileBytes(*made.value) : std::string();
        };
        QVERIFY(titleOfItsMp3().find("Первый") != std::string::npos);
        // The other title has as many bytes: the file keeps its size.
        std::string bytes = fileBytes(file);
        const size_t at = bytes.find("Первый");
        QVERIFY(at != std::string::npos);
        bytes.replace(at, std::string("Второй").size(), "Второй");
        const auto modified = fs::last_write_time(file);
        {
            std::fstream inPlace(file, std::ios::binary | std::ios::in | std::ios::out);
            inPlace.write(bytes.data(), std::streamsize(bytes.size()));
        }
        fs::last_write_time(file, modified);
        QVERIFY(titleOfItsMp3().find("Второй") != std::string::npos);
    }

    // A text beside a media file that is too large for the index is left out with a line.
    void aTextTooLargeIsLeftOutWithALine() {
        const fs::path library = cache("large-text");
        fs::create_directories(library);
        fs::copy_file(m_library / "plain.mp4", library / "plain.mp4");
        std::ofstream(library / "plain.txt", std::ios::binary)
            << std::string(8 * 1024 * 1024 + 1, 'a');
        QCOMPARE(startOf(library, cache("large-text-cache")).second,
                 QStringLiteral("media-service: plain.txt is left out of the index: larger than "
                                "8 MiB\n"));
    }
};

QTEST_GUILESS_MAIN(FolderSourceTest)
#include "test_folder_source.moc"
