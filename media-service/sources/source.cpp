#include "sources/source.h"

#include <QByteArrayView>
#include <QString>

#include <algorithm>

bool isIdentifier(std::string_view id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

namespace {

// Whether Qt's conversion would give the text back as it is (it drops a leading BOM).
bool keptAsItIs(std::string_view text) {
    return QByteArrayView(text.data(), qsizetype(text.size())).isValidUtf8() &&
           !text.starts_with("\xEF\xBB\xBF");
}

} // namespace

std::string validUtf8(std::string_view text) {
    if (keptAsItIs(text))
        return std::string(text); // most text is valid already
    return QString::fromUtf8(text.data(), qsizetype(text.size())).toUtf8().toStdString();
}

std::string validUtf8(std::string&& text) {
    if (keptAsItIs(text))
        return std::move(text);
    return validUtf8(std::string_view(text));
}

TimedText validText(TimedText&& transcript) {
    if (keptAsItIs(transcript.text))
        return std::move(transcript);
    TimedText out;
    const std::string_view text = transcript.text;
    const auto& cues = transcript.cues;
    const size_t first = cues.empty() ? text.size() : std::min<size_t>(cues[0].at, text.size());
    out.text = validUtf8(text.substr(0, first));
    for (size_t i = 0; i < cues.size(); ++i) {
        const size_t from = std::min<size_t>(cues[i].at, text.size());
        const size_t to = i + 1 < cues.size()
                              ? std::clamp<size_t>(cues[i + 1].at, from, text.size())
                              : text.size();
        out.cues.push_back({uint32_t(out.text.size()), cues[i].startMs, cues[i].endMs});
        out.text += validUtf8(text.substr(from, to - from));
    }
    return out;
}
