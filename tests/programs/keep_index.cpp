// Keeps a transcript index in FOLDER over and over, as a service's start does, to be killed in
// the middle of it: COUNT texts that their source holds (none of them in the folder as ID.txt,
// so that what a later start finds comes from the index's file alone), each round with the
// round's stamp on every text, then the file written anew. After each round it prints
// "kept ROUND" on a line. It runs until it is killed.
//   keep_index FOLDER COUNT

#include "platform/system.h"
#include "sources/transcript_index.h"

#include <cstdio>
#include <string>

int main(int argc, char* argv[]) {
    const std::vector<std::string> arguments = platform::commandLine(argc, argv);
    if (arguments.size() != 3)
        return 2;
    TranscriptIndex index(platform::pathOf(arguments[1]));
    const int count = std::stoi(arguments[2]);
    for (int round = 1;; ++round) {
        std::vector<TranscriptIndex::Put> texts;
        for (int i = 0; i < count; ++i) {
            const std::string n = std::to_string(i);
            texts.push_back(
                {{"t" + n, "Видео " + n, "", {}},
                 "текст номер " + n + " круга " + std::to_string(round) + std::string(2000, 'x'),
                 "round " + std::to_string(round),
                 TranscriptIndex::Kept::ByItsSource});
        }
        if (!index.put(std::move(texts)) || !index.keepInFile())
            return 1;
        std::printf("kept %d\n", round);
        std::fflush(stdout);
    }
}
