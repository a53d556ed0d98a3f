#pragma once

#include <QChar>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The code point that begins at byte `at` of `text`, and how many bytes it takes. Anything that
// is not a whole, shortest UTF-8 sequence reads as U+FFFD, one byte long.
struct CodePoint {
    char32_t c;
    size_t width;
};
inline CodePoint codePointAt(std::string_view text, size_t at) {
    const auto octet = [&](size_t i) { return uint8_t(text[i]); };
    char32_t c = octet(at);
    if (c < 0x80)
        return {c, 1};
    const size_t width = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    bool whole = width > 0 && c < 0xF5 && at + width <= text.size();
    c = whole ? c & (char32_t(0x7F) >> width) : 0xFFFD;
    for (size_t i = 1; whole && i < width; ++i) {
        whole = (octet(at + i) & 0xC0) == 0x80;
        c = (c << 6) | (octet(at + i) & 0x3F);
    }
    const char32_t least = width == 2 ? 0x80 : width == 3 ? 0x800 : 0x10000;
    if (!whole || c < least || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))
        return {0xFFFD, 1};
    return {c, width};
}

// Whether a character belongs to a word (a letter, a digit or '_'), and how a word has it: case
// folded, ё as е.
struct WordCharacter {
    bool inWord;
    char32_t folded;
};
inline WordCharacter wordCharacter(char32_t c) {
    if (c < 0x80) {
        const bool inWord =
            ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9') || c == '_';
        return {inWord, c >= 'A' && c <= 'Z' ? c | 0x20 : c};
    }
    char32_t folded;
    if (c >= 0x400 && c < 0x460) {
        // The basic Cyrillic letters, all of them letters, without a call into Qt: Ѐ–Џ and А–Я
        // fold to ѐ–џ and а–я.
        folded = c < 0x410 ? c + 0x50 : c < 0x430 ? c + 0x20 : c;
    } else {
        if (!QChar::isLetterOrNumber(c))
            return {false, c};
        folded = QChar::toCaseFolded(c);
    }
    return {true, folded == U'ё' ? U'е' : folded};
}

// The service's one rule for the words of a text, for titles and transcripts alike: a word is a
// run of the characters wordCharacter says belong to one, each folded as it says. Bytes that are
// not UTF-8 separate words. `found(word, begin, end)` gets each word folded (UTF-8) and where it
// lies in `text`, in order.
template <typename Found> void forEachWord(std::string_view text, Found&& found) {
    // Most words fold to themselves: those are handed on as views of the text, and only a word
    // that changes is copied, from its first change on.
    std::string word;
    size_t begin = 0;
    bool inWord = false;
    bool copied = false;
    for (size_t at = 0; at < text.size();) {
        const auto [c, width] = codePointAt(text, at);
        const auto [letter, f] = wordCharacter(c);
        if (letter) {
            if (!inWord) {
                inWord = true;
                copied = false;
                begin = at;
            }
            if (!copied && f != c) {
                word.assign(text.substr(begin, at - begin));
                copied = true;
            }
            if (copied) {
                char utf8[4];
                size_t n = 1;
                if (f < 0x80) {
                    utf8[0] = char(f);
                } else if (f < 0x800) {
                    utf8[0] = char(0xC0 | (f >> 6));
                    utf8[1] = char(0x80 | (f & 0x3F));
                    n = 2;
                } else if (f < 0x10000) {
                    utf8[0] = char(0xE0 | (f >> 12));
                    utf8[1] = char(0x80 | ((f >> 6) & 0x3F));
                    utf8[2] = char(0x80 | (f & 0x3F));
                    n = 3;
                } else {
                    utf8[0] = char(0xF0 | (f >> 18));
                    utf8[1] = char(0x80 | ((f >> 12) & 0x3F));
                    utf8[2] = char(0x80 | ((f >> 6) & 0x3F));
                    utf8[3] = char(0x80 | (f & 0x3F));
                    n = 4;
                }
                word.append(utf8, n);
            }
        } else if (inWord) {
            inWord = false;
            found(copied ? std::string_view(word) : text.substr(begin, at - begin), begin, at);
        }
        at += width;
    }
    if (inWord)
        found(copied ? std::string_view(word) : text.substr(begin), begin, text.size());
}

// The library's search, over entries added in order. A word of the query matches a word of an
// entry that begins with it ("космос" finds "космоса"); entries are ranked by how many of the
// query's words they match (a word given twice counts twice), ties in the order they were
// added, and those matching none are left out. A query without words finds every entry, in
// order.
//
// A word index, so that a query never reads the whole library: the distinct words of every
// entry, folded and sorted, each with the entries that hold it. The words a query word begins
// are one run of that order, found by a binary search. Kept in a few flat buffers, built once
// the last entry is added.
class WordSearch {
public:
    // The next entry's searchable text (its title, description, topics, one after another).
    void add(std::string_view text);
    // Builds the index of what was added; find() answers from it.
    void finish();
    // Positions of the entries found, best first.
    std::vector<size_t> find(std::string_view query) const;

    size_t size() const { return m_entries; }

    static QStringList wordsOf(std::string_view text);

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view word) const {
            return std::hash<std::string_view>{}(word);
        }
    };
    // While entries are added: each word met, with the entries that hold it, each once and in
    // order.
    std::unordered_map<std::string, std::vector<uint32_t>, Hash, std::equal_to<>> m_adding;

    std::string_view wordAt(size_t index) const {
        const size_t begin = index == 0 ? 0 : m_wordEnds[index - 1];
        return std::string_view(m_vocabulary).substr(begin, m_wordEnds[index] - begin);
    }
    std::string m_vocabulary;            // the distinct words in byte order, one after another
    std::vector<uint32_t> m_wordEnds;    // where each of them ends in m_vocabulary
    std::vector<uint32_t> m_postingEnds; // where each one's entries end in m_postings
    std::vector<uint32_t> m_postings;    // the entries holding each word, in order
    size_t m_entries = 0;
};