#pragma once

#include <string>
#include <string_view>

// The words of a captions file (WebVTT or SubRip) as plain text, one line per caption line: no
// header, no cue numbers or timings, no markup (YouTube's <c> and word-timing tags), entities
// decoded. A line that repeats the one before it is left out: YouTube's automatic captions
// roll up, so each line appears in two or three cues in a row.
std::string captionsText(std::string_view captions);
