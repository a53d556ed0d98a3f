#pragma once

#include "sources/source.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Captions files (WebVTT or SubRip) read into a transcript with its times, and written out.

// The words of a captions file as a text, one line per caption line, each line a cue with its
// caption's times: no header, no cue numbers or settings, no markup (YouTube's <c> and
// word-timing tags), entities decoded. A line that repeats the one before it is left out:
// YouTube's automatic captions roll up, so each line appears in two or three cues in a row.
// A caption whose times cannot be read is skipped; cues are put in time order.
TimedText timedCaptions(std::string_view captions);
// Only the words.
inline std::string captionsText(std::string_view captions) {
    return timedCaptions(captions).text;
}

// The cues of a transcript as SubRip (numbered from 1, "00:01:02,500 --> …") or WebVTT (the
// "WEBVTT" header, "00:01:02.500 --> …", `<`, `>` and `&` escaped), UTF-8, each cue its own lines
// with no blank line inside. Nothing when the transcript has no times.
enum class CaptionsFormat { SubRip, WebVtt };
std::optional<std::string> captionsOf(const TimedText& transcript, CaptionsFormat format);

// "12:04" for 724.4 s, "1:02:03" past an hour: how a moment is shown.
std::string clockTime(uint32_t milliseconds);
void appendClockTime(std::string& out, uint32_t milliseconds);

// The times of `captions` on `words` that say the same: each caption line found in the words
// after the one before it. A line not found there has no cue.
std::vector<Cue> cuesOnWords(const TimedText& captions, std::string_view words);

// A transcript's times as they are kept in the service's files: a JSON array of numbers, three
// for each cue (where its words begin, its start and end in ms). Read back, times that do not
// fit the text (a cue past its end, or before the one ahead of it) are no times at all.
std::string cuesJson(const std::vector<Cue>& cues);
std::vector<Cue> cuesFromJson(std::string_view json, size_t textSize);

// A transcript in a file of the service's own (the engine's cache): its times on a first line
// of their own, then its words as they are. A file without that line is words alone, as kept
// before times were.
std::string keptForm(const TimedText& transcript);
TimedText fromKeptForm(std::string&& kept);
