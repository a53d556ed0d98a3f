// bench_transcripts [--timed] [--keep INDEX] FOLDER QUERY...: reads every NAME.txt in FOLDER (the
// texts beside a folder library's files), puts them all into an index of transcripts in memory as
// the service does at start, then asks it each query, warm, and prints on standard error:
//   texts N             how many texts
//   cues N              with --timed: each text's sentences said one after another over ten
//                       minutes, a cue each, as captions time them (their passages then begin
//                       with the time)
//   text-mib M          their size
//   build-s S           putting every text into the index (reading them not counted)
//   index-mib M         the resident memory of the index, its texts included
//   query-ms QUERY MS FOUND   the median of 21 finds of the query (passages made) and what it found
// With --keep INDEX, the index is kept in the folder INDEX (as texts their source holds) and
// written to its file at the end: kept-s S, the writing, and file-mib M, the file's size.
//
// bench_transcripts --restart INDEX QUERY...: a start over the index kept there, as the service's
// start opens it (its file mapped, nothing read again), then each query, warm:
//   first-answer-ms MS  from before the index is opened to the first query's answer (passages
//                       made); first-found N, what it found
//   rest-mib M          the resident memory that opening it and that answer took
//   query-ms QUERY MS FOUND   as above
//   queried-mib M       the resident memory after every query, the pages they touched included

#include "platform/system.h"
#include "resident_memory.h"
#include "sources/transcript_index.h"
#include "sources/whole_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A cue at the start of each sentence, the ten minutes shared out by their length.
std::vector<Cue> sentenceCues(const std::string& text) {
    std::vector<size_t> starts{0};
    for (size_t at = text.find(". "); at != std::string::npos; at = text.find(". ", at + 2))
        starts.push_back(at + 2);
    constexpr uint64_t kTenMinutesMs = 600'000;
    std::vector<Cue> cues;
    cues.reserve(starts.size());
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        cues.push_back({uint32_t(starts[i]), uint32_t(kTenMinutesMs * starts[i] / text.size()),
                        uint32_t(kTenMinutesMs * end / text.size())});
    }
    return cues;
}

using Clock = std::chrono::steady_clock;

const auto everywhere = [](const std::string&) -> std::optional<size_t> { return 0; };

void timeQueries(const TranscriptIndex& index, int argc, char* argv[]) {
    for (int q = 0; q < argc; ++q) {
        std::vector<double> times;
        size_t found = 0;
        for (int run = 0; run < 21; ++run) {
            const auto start = Clock::now();
            found = index.find(argv[q], everywhere).size();
            times.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        std::fprintf(stderr, "query-ms %s %.3f %zu\n", argv[q], times[times.size() / 2], found);
    }
}

int restart(int argc, char* argv[]) {
    if (argc < 2)
        return 2;
    const double before = residentMiB(), ownBefore = ownResidentMiB();
    const auto started = Clock::now();
    const TranscriptIndex index(platform::pathOf(argv[0]));
    const size_t found = index.find(argv[1], everywhere).size();
    const double first = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    std::fprintf(stderr,
                 "first-answer-ms %.3f\nfirst-found %zu\nrest-mib %.1f\nrest-own-mib %.1f\n", first,
                 found, residentMiB() - before, ownResidentMiB() - ownBefore);
    timeQueries(index, argc - 1, argv + 1);
    std::fprintf(stderr, "queried-mib %.1f\nqueried-own-mib %.1f\n", residentMiB() - before,
                 ownResidentMiB() - ownBefore);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc > 1 && std::string(argv[1]) == "--restart")
        return restart(argc - 2, argv + 2);
    const bool timed = argc > 1 && std::string(argv[1]) == "--timed";
    if (timed) {
        --argc;
        ++argv;
    }
    std::string keep;
    if (argc > 2 && std::string(argv[1]) == "--keep") {
        keep = argv[2];
        argc -= 2;
        argv += 2;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_transcripts [--timed] [--keep INDEX] FOLDER QUERY...\n"
                             "       bench_transcripts --restart INDEX QUERY...\n");
        return 2;
    }
    const double before = residentMiB();
    // Read as the service's start reads them, straight into what it puts.
    std::vector<TranscriptIndex::Put> texts;
    size_t bytes = 0, cues = 0;
    for (const auto& item : std::filesystem::directory_iterator(platform::pathOf(argv[1]))) {
        if (item.path().extension() != ".txt")
            continue;
        auto text = readWholeFile(item.path());
        if (!text)
            continue;
        bytes += text->size();
        const std::string id = "t" + std::to_string(texts.size());
        std::vector<Cue> times = timed ? sentenceCues(*text) : std::vector<Cue>();
        cues += times.size();
        texts.push_back(
            {{id, "title " + id, "", {}},
             std::move(*text),
             "",
             keep.empty() ? TranscriptIndex::Kept::InFolder : TranscriptIndex::Kept::ByItsSource,
             std::move(times)});
    }
    std::fprintf(stderr, "texts %zu\ncues %zu\ntext-mib %.1f\n", texts.size(), cues,
                 double(bytes) / (1 << 20));

    const auto started = Clock::now();
    TranscriptIndex index(platform::pathOf(keep));
    index.put(std::move(texts));
    const double built = std::chrono::duration<double>(Clock::now() - started).count();
    std::fprintf(stderr, "build-s %.3f\nindex-mib %.1f\n", built, residentMiB() - before);
    timeQueries(index, argc - 2, argv + 2);
    if (!keep.empty()) {
        const auto keeping = Clock::now();
        if (!index.keepInFile())
            return 1;
        std::fprintf(stderr, "kept-s %.3f\nfile-mib %.1f\n",
                     std::chrono::duration<double>(Clock::now() - keeping).count(),
                     double(std::filesystem::file_size(platform::pathOf(keep) /
                                                       TranscriptIndex::kFileName)) /
                         (1 << 20));
    }
    return 0;
}
