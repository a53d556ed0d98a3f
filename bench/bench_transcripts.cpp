// bench_transcripts [--timed] FOLDER QUERY...: reads every NAME.txt in FOLDER (the texts beside a
// folder library's files), puts them all into an index of transcripts in memory as the service
// does at start, then asks it each query, warm, and prints on standard error:
//   texts N             how many texts
//   cues N              with --timed: each text's sentences said one after another over ten
//                       minutes, a cue each, as captions time them (their passages then begin
//                       with the time)
//   text-mib M          their size
//   build-s S           putting every text into the index (reading them not counted)
//   index-mib M         the resident memory of the index, its texts included
//   query-ms QUERY MS FOUND   the median of 21 finds of the query (passages made) and what it found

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

} // namespace

int main(int argc, char* argv[]) {
    const bool timed = argc > 1 && std::string(argv[1]) == "--timed";
    if (timed) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_transcripts [--timed] FOLDER QUERY...\n");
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
        texts.push_back({{id, "title " + id, "", {}},
                         std::move(*text),
                         "",
                         TranscriptIndex::Kept::InFolder,
                         std::move(times)});
    }
    std::fprintf(stderr, "texts %zu\ncues %zu\ntext-mib %.1f\n", texts.size(), cues,
                 double(bytes) / (1 << 20));

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    TranscriptIndex index;
    index.put(std::move(texts));
    const double built = std::chrono::duration<double>(Clock::now() - started).count();
    std::fprintf(stderr, "build-s %.3f\nindex-mib %.1f\n", built, residentMiB() - before);

    const auto everywhere = [](const std::string&) -> std::optional<size_t> { return 0; };
    for (int q = 2; q < argc; ++q) {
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
    return 0;
}
