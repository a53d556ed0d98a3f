// bench_transcripts FOLDER QUERY...: reads every NAME.txt in FOLDER (the texts beside a folder
// library's files), puts them all into an index of transcripts in memory as the service does at
// start, then asks it each query, warm, and prints on standard error:
//   texts N             how many texts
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

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_transcripts FOLDER QUERY...\n");
        return 2;
    }
    const double before = residentMiB();
    // Read as the service's start reads them, straight into what it puts.
    std::vector<TranscriptIndex::Put> texts;
    size_t bytes = 0;
    for (const auto& item : std::filesystem::directory_iterator(platform::pathOf(argv[1]))) {
        if (item.path().extension() != ".txt")
            continue;
        auto text = readWholeFile(item.path());
        if (!text)
            continue;
        bytes += text->size();
        const std::string id = "t" + std::to_string(texts.size());
        texts.push_back({{id, "title " + id, "", {}}, std::move(*text), ""});
    }
    std::fprintf(stderr, "texts %zu\ntext-mib %.1f\n", texts.size(), double(bytes) / (1 << 20));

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
