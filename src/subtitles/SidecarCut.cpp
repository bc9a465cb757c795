// The cutters: each reads its format's cues in the text's lines, keeps every other line as it is
// and writes each part's lines with the cues that show in it.
#include "subtitles/SidecarCut.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>

namespace splicor::subtitles {
namespace {

// The lines of one part's file; a line that had no end gets the file's own when another follows.
class PartLines {
public:
    // Only a view of the line end is kept, so the string it points into must outlive the object;
    // the cutters pass a view into their own split lines.
    explicit PartLines(std::string_view lineEnd) : m_lineEnd(lineEnd) {}
    void add(std::string_view body, std::string_view end) {
        // A line added after one that had no end first gets the file's line end. This way a source
        // whose last line lacked an end can be followed by more lines without two lines running
        // together. The last line added keeps no end if its source had none.
        if (m_endMissing) m_text += m_lineEnd;
        m_text += body;
        m_text += end;
        m_endMissing = end.empty();
    }
    // Moves the text out, so it is taken once per part, after every line has been added.
    std::string take() { return std::move(m_text); }

private:
    std::string_view m_lineEnd;
    std::string m_text;
    bool m_endMissing = false;
};

// The end of the first line that has one stands in for missing ends. A text with no line end at
// all yields "\n".
std::string_view firstLineEnd(const std::vector<TextLine>& lines) {
    for (const TextLine& line : lines)
        if (!line.end.empty()) return line.end;
    return "\n";
}

std::string lineNumbered(const std::string& what, size_t line) {
    return what + " in line " + std::to_string(line + 1);
}

// Only the text's side is lowered, so prefix must already be lower case, as every caller passes
// it; a capital in prefix would never match.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// "H:MM:SS" then one of separators and the fraction (1 to 3 digits), in milliseconds; pos moves
// behind it.
bool readClock(std::string_view text, size_t& pos, int64_t& ms, std::string_view separators) {
    int64_t hours = 0, minutes = 0, seconds = 0, fraction = 0;
    size_t digits = 0;
    // Hours take any run of digits (readDigits stops at 18); minutes and seconds need exactly two
    // digits and at most 59. On failure pos has still moved, but every caller then gives up on the
    // line.
    if (!readDigits(text, pos, hours) || pos >= text.size() || text[pos++] != ':') return false;
    if (!readDigits(text, pos, minutes, &digits) || digits != 2 || minutes > 59) return false;
    if (pos >= text.size() || text[pos++] != ':') return false;
    if (!readDigits(text, pos, seconds, &digits) || digits != 2 || seconds > 59) return false;
    if (pos >= text.size() || separators.find(text[pos++]) == std::string_view::npos) return false;
    if (!readDigits(text, pos, fraction, &digits) || digits > 3) return false;
    // The fraction is scaled by its digit count: "5" and "50" are both 500 ms, "050" is 50 ms.
    for (; digits < 3; ++digits) fraction *= 10;
    // For example, "1:02:03,5" gives (1*60+2)*60+3 = 3723 s, so 3723000 + 500 = 3723500 ms.
    ms = ((hours * 60 + minutes) * 60 + seconds) * 1000 + fraction;
    return true;
}

// Skips only spaces and tabs, the same set trimmed drops.
size_t skipSpaces(std::string_view text, size_t pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    return pos;
}

// --- SubRip -------------------------------------------------------------------------------

struct SrtCue {
    // start and end are the source's times in milliseconds; timeLine is the index of the "-->"
    // line.
    int64_t start = 0, end = 0;
    size_t timeLine = 0;
    // Where the two times lie in the time line, to be replaced there alone.
    size_t startFrom = 0, startTo = 0, endFrom = 0, endTo = 0;
    // The separator the start time used; both rewritten times use it, so a file written with '.'
    // keeps '.'.
    char separator = ',';
    // textFrom and textTo form a half-open range of line indices, empty for a cue with no text.
    size_t textFrom = 0, textTo = 0;  // the text lines
};

// Accepts leading spaces and either ',' or '.' before the fraction. Anything after the end time,
// such as position tags, lies behind endTo and is copied back unchanged.
std::optional<SrtCue> srtTimeLine(std::string_view body) {
    SrtCue cue;
    size_t pos = skipSpaces(body, 0);
    cue.startFrom = pos;
    if (!readClock(body, pos, cue.start, ",.")) return std::nullopt;
    // readClock has just accepted one of these characters, so find cannot return npos here.
    cue.separator = body[body.find_first_of(",.", cue.startFrom)];  // H:MM:SS holds neither
    cue.startTo = pos;
    pos = skipSpaces(body, pos);
    // substr cuts short near the end of the body, and a shorter result simply fails the
    // comparison.
    if (body.substr(pos, 3) != "-->") return std::nullopt;
    pos = skipSpaces(body, pos + 3);
    cue.endFrom = pos;
    if (!readClock(body, pos, cue.end, ",.")) return std::nullopt;
    cue.endTo = pos;
    return cue;
}

// A line of digits alone once trimmed. It marks the number that opens the next cue when the blank
// line before it is missing.
bool isNumberLine(std::string_view body) {
    const std::string_view text = trimmed(body);
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Unlike the other cutters, this one writes only the cues. Each cue is numbered afresh from 1
// within its part, its time line has the two times replaced, its text lines follow, and a blank
// line closes it. The source's numbers, blank lines and stray lines are not written.
std::vector<std::string> cutSrt(std::string_view text, const std::vector<PartSpan>& parts) {
    const std::vector<TextLine> lines = splitLines(text);
    std::vector<SrtCue> cues;
    for (size_t i = 0; i < lines.size();) {
        std::optional<SrtCue> cue = srtTimeLine(lines[i].body);
        // Lines that are not time lines are skipped here, which is how the source's cue numbers
        // and blank lines are dropped.
        if (!cue) {
            ++i;
            continue;
        }
        cue->timeLine = i;
        // ++i moves past the time line, so the text starts on the line after it.
        cue->textFrom = ++i;
        // The text runs to a blank line, or to the next cue where a file leaves that out.
        while (i < lines.size() && !isBlank(lines[i].body) && !srtTimeLine(lines[i].body) &&
               !(isNumberLine(lines[i].body) && i + 1 < lines.size() &&
                 srtTimeLine(lines[i + 1].body)))
            ++i;
        // i now stands on the blank line, or on the next cue's number or time line. The outer loop
        // resumes there and tests that line as a time line again.
        cue->textTo = i;
        cues.push_back(*cue);
    }
    // Thrown only when no line anywhere parses as a time line.
    if (cues.empty()) throw SidecarError("no SubRip cue (\"00:00:01,000 --> 00:00:02,000\") in it");
    const std::string_view lineEnd = firstLineEnd(lines);
    std::vector<std::string> out;
    for (const PartSpan& part : parts) {
        PartLines file(lineEnd);
        int number = 0;
        for (const SrtCue& cue : cues) {
            int64_t start = cue.start, end = cue.end;
            // Shifts the times to the part's start: a cue from 9000 to 12000 ms in the part
            // [10000, 20000) becomes 0 to 2000. The same cue in [0, 10000) becomes 9000 to 10000,
            // so it is kept in both parts.
            if (!clipToPart(start, end, part.startMs, part.endMs)) continue;
            const std::string_view body = lines[cue.timeLine].body;
            const std::string_view timeEnd =
                lines[cue.timeLine].end.empty() ? lineEnd : lines[cue.timeLine].end;
            file.add(std::to_string(++number), timeEnd);
            // Text before the start time, the spaces and "-->" between the times, and anything
            // after the end time are copied from the source. clockText with two hour digits writes
            // 2000 ms as "00:00:02,000".
            const std::string times =
                std::string(body.substr(0, cue.startFrom)) + clockText(start, 3, cue.separator, 2) +
                std::string(body.substr(cue.startTo, cue.endFrom - cue.startTo)) +
                clockText(end, 3, cue.separator, 2) + std::string(body.substr(cue.endTo));
            file.add(times, timeEnd);
            for (size_t line = cue.textFrom; line < cue.textTo; ++line)
                file.add(lines[line].body, lines[line].end.empty() ? lineEnd : lines[line].end);
            // The blank line follows every cue, the last one too.
            file.add("", timeEnd);
        }
        // An empty string means no file for this part; cutSubtitleText leaves it unencoded, so no
        // byte order mark alone is written.
        out.push_back(number == 0 ? std::string() : file.take());
    }
    return out;
}

// --- ASS/SSA ------------------------------------------------------------------------------

// Milliseconds to centiseconds, to nearest, ties to even.
int64_t centiseconds(int64_t ms) {
    const int64_t down = ms / 10, rest = ms % 10;
    // 1235 ms has down 123 and rest 5, with down odd, so it gives 124; 1245 gives 124 because down
    // is even; 1236 gives 124. Only used on clipped times, which are never negative.
    return rest > 5 || (rest == 5 && down % 2 == 1) ? down + 1 : down;
}

struct AssField {
    size_t from = 0, to = 0;
};

// Field `index` of an event line's comma-separated values (after "Dialogue:").
std::optional<AssField> assField(std::string_view body, size_t valuesFrom, size_t index) {
    // Skips index commas from valuesFrom. The field then runs to the next comma or to the end of
    // the line. Returns nullopt when the line has fewer commas than index.
    size_t from = valuesFrom;
    for (size_t i = 0; i < index; ++i) {
        const size_t comma = body.find(',', from);
        if (comma == std::string_view::npos) return std::nullopt;
        from = comma + 1;
    }
    const size_t comma = body.find(',', from);
    return AssField{from, comma == std::string_view::npos ? body.size() : comma};
}

std::vector<std::string> cutAss(std::string_view text, const std::vector<PartSpan>& parts) {
    const std::vector<TextLine> lines = splitLines(text);
    struct Event {
        size_t line;
        AssField startField, endField;
        int64_t start, end;
    };
    std::vector<Event> events;
    // Marks the lines to rewrite. Every other line, such as headers, styles and lines outside
    // [Events], is copied into each part unchanged.
    std::vector<bool> isEvent(lines.size(), false);
    bool inEvents = false, sectionSeen = false;
    // Columns 1 and 2 are used until a Format line in the section names the Start and End columns.
    size_t startIndex = 1, endIndex = 2;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view body = trimmed(lines[i].body);
        // Any line opening with '[' starts a section, and only "[events]" in any case turns event
        // reading on. sectionSeen is the only check that the text is ASS or SSA at all.
        if (!body.empty() && body.front() == '[') {
            sectionSeen = true;
            inEvents = startsWithNoCase(body, "[events]");
            continue;
        }
        if (!inEvents) continue;
        if (startsWithNoCase(body, "format:")) {
            // The columns' names say where the times are.
            size_t index = 0, from = body.find(':') + 1;
            for (;; ++index) {
                const size_t comma = body.find(',', from);
                const std::string_view name = trimmed(body.substr(
                    from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
                // Names are matched in any case and at full length, so "Start" counts and
                // "Starting" does not. "Format: Start, End, Text" gives startIndex 0 and endIndex
                // 1.
                if (startsWithNoCase(name, "start") && name.size() == 5) startIndex = index;
                if (startsWithNoCase(name, "end") && name.size() == 3) endIndex = index;
                if (comma == std::string_view::npos) break;
                from = comma + 1;
            }
            continue;
        }
        // Comment lines carry times like Dialogue lines and are shifted the same way. Other lines
        // in the section are copied as they are.
        if (!startsWithNoCase(body, "dialogue:") && !startsWithNoCase(body, "comment:")) continue;
        const std::string_view full = lines[i].body;
        // Offsets are taken in the untrimmed line, because that is the line the rewrite splices.
        const size_t values = full.find(':') + 1;
        const std::optional<AssField> startField = assField(full, values, startIndex);
        const std::optional<AssField> endField = assField(full, values, endIndex);
        Event event{i, {}, {}, 0, 0};
        bool read = startField && endField;
        if (read) {
            event.startField = *startField;
            event.endField = *endField;
            size_t pos = skipSpaces(full, startField->from);
            // A time field must hold the clock alone with spaces around it, and "." is its only
            // separator: " 0:00:01.50" reads as 1500 ms.
            read =
                readClock(full, pos, event.start, ".") && skipSpaces(full, pos) == startField->to;
            pos = skipSpaces(full, endField->from);
            read = read && readClock(full, pos, event.end, ".") &&
                   skipSpaces(full, pos) == endField->to;
        }
        // One unreadable event rejects the whole file; cutSidecars turns the error into a warning.
        if (!read)
            throw SidecarError(lineNumbered("an event without readable Start and End times", i));
        events.push_back(event);
        isEvent[i] = true;
    }
    if (!sectionSeen) throw SidecarError("no [Script Info] or [Events] section: not ASS or SSA");
    const std::string_view lineEnd = firstLineEnd(lines);
    std::vector<std::string> out;
    for (const PartSpan& part : parts) {
        PartLines file(lineEnd);
        // next follows events in line order, which matches the order of the marked lines, because
        // events were pushed as the lines were read.
        size_t next = 0, shown = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!isEvent[i]) {
                file.add(lines[i].body, lines[i].end);
                continue;
            }
            const Event& event = events[next++];
            int64_t start = event.start, end = event.end;
            // An event outside the part is skipped before add, so its line is missing from that
            // part's file.
            if (!clipToPart(start, end, part.startMs, part.endMs)) continue;
            const std::string_view body = lines[i].body;
            // The fields' own leading spaces stay; the start field comes first in every format.
            const auto timeAt = [&](const AssField& field, int64_t ms) {
                return std::string(
                           body.substr(field.from, skipSpaces(body, field.from) - field.from)) +
                       clockText(centiseconds(ms), 2, '.', 1);
            };
            const AssField& first =
                event.startField.from < event.endField.from ? event.startField : event.endField;
            const AssField& second =
                &first == &event.startField ? event.endField : event.startField;
            // Pairs each field with its own clipped time, whichever field comes first.
            const int64_t firstTime = &first == &event.startField ? start : end;
            const int64_t secondTime = &first == &event.startField ? end : start;
            file.add(std::string(body.substr(0, first.from)) + timeAt(first, firstTime) +
                         std::string(body.substr(first.to, second.from - first.to)) +
                         timeAt(second, secondTime) + std::string(body.substr(second.to)),
                     lines[i].end);
            ++shown;
        }
        // A part with no event shown gets no file, even though the copied lines would fill one.
        out.push_back(shown == 0 ? std::string() : file.take());
    }
    return out;
}

// --- MicroDVD -----------------------------------------------------------------------------

std::vector<std::string> cutMicroDvd(std::string_view text, const std::vector<PartSpan>& parts,
                                     double movieFrameRate) {
    const std::vector<TextLine> lines = splitLines(text);
    struct Cue {
        size_t line;
        int64_t start, end;
        size_t textFrom;
    };
    std::vector<Cue> cues;
    std::optional<size_t> rateLine;
    double fileRate = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view body = lines[i].body;
        if (isBlank(body)) continue;
        Cue cue{i, 0, 0, 0};
        size_t pos = skipSpaces(body, 0);
        // A cue is "{digits}{digits}" with no spaces inside the braces. Every non-blank line must
        // be one, or the whole file is rejected.
        bool read = pos < body.size() && body[pos++] == '{' && readDigits(body, pos, cue.start) &&
                    pos + 1 < body.size() && body[pos] == '}' && body[pos + 1] == '{';
        if (read) pos += 2;
        read = read && readDigits(body, pos, cue.end) && pos < body.size() && body[pos] == '}';
        if (!read) throw SidecarError(lineNumbered("no MicroDVD cue (\"{start}{end}text\")", i));
        // The text starts right after the second closing brace and is copied as it stands.
        cue.textFrom = pos + 1;
        // "{1}{1}23.976" first: the frame rate the numbers count in, kept in every part.
        if (cues.empty() && !rateLine && cue.start == 1 && cue.end == 1) {
            const std::string rate(trimmed(body.substr(cue.textFrom)));
            char* parsedTo = nullptr;
            const double value = std::strtod(rate.c_str(), &parsedTo);
            // The whole rest of the line must parse as a number: "23.976" is taken, while "23.976
            // fps" fails. That line then stays an ordinary cue from frame 1 to 1.
            if (!rate.empty() && parsedTo == rate.c_str() + rate.size() && value > 0 &&
                value < 1000) {
                rateLine = i;
                fileRate = value;
                continue;
            }
        }
        cues.push_back(cue);
    }
    // A file holding only the rate line passes, but every part then stays empty.
    if (cues.empty() && !rateLine) throw SidecarError("no MicroDVD cue in it");
    // The numbers count the movie's frames, unless the file names a rate of its own.
    const bool ownRate = fileRate > 0 && movieFrameRate > 0 &&
                         std::abs(fileRate - movieFrameRate) > movieFrameRate * 1e-4;
    const std::string_view lineEnd = firstLineEnd(lines);
    std::vector<std::string> out;
    for (const PartSpan& part : parts) {
        int64_t first = part.firstFrame, end = part.endFrame;
        if (ownRate) {
            // Part bounds turn into the file's frame numbers: a part from 60000 ms at 25 frames
            // per second starts at frame 1500. An open end stays kOpen, so the last part reaches
            // every cue.
            first = std::llround(static_cast<double>(part.startMs) * fileRate / 1000);
            if (end != PartSpan::kOpen)
                end = std::llround(static_cast<double>(part.endMs) * fileRate / 1000);
        }
        PartLines file(lineEnd);
        // The rate line heads every part's file, so frame numbers keep their meaning there.
        if (rateLine) file.add(lines[*rateLine].body, lines[*rateLine].end);
        size_t shown = 0;
        for (const Cue& cue : cues) {
            int64_t start = cue.start, stop = cue.end;
            // Frames are clipped like times and made relative to the part's first frame.
            if (!clipToPart(start, stop, first, end)) continue;
            file.add("{" + std::to_string(start) + "}{" + std::to_string(stop) + "}" +
                         std::string(lines[cue.line].body.substr(cue.textFrom)),
                     lines[cue.line].end);
            ++shown;
        }
        out.push_back(shown == 0 ? std::string() : file.take());
    }
    return out;
}

}  // namespace

std::vector<std::string> cutSubtitleText(SidecarFormat format, const std::string& bytes,
                                         const std::vector<PartSpan>& parts,
                                         double movieFrameRate) {
    // Decoded once here, so the cutters work on ASCII-compatible text, and each part is encoded
    // back into the source's own encoding.
    const DecodedText decoded = decodeText(bytes);
    std::vector<std::string> texts;
    switch (format) {
        case SidecarFormat::Srt:
            texts = cutSrt(decoded.text, parts);
            break;
        case SidecarFormat::Ass:
            texts = cutAss(decoded.text, parts);
            break;
        case SidecarFormat::MicroDvd:
            texts = cutMicroDvd(decoded.text, parts, movieFrameRate);
            break;
        case SidecarFormat::VobSub:
            // VobSub needs the .sub's size and gives two outputs per part, so it goes through
            // cutVobSub instead.
            throw SidecarError("VobSub is cut by cutVobSub");
    }
    for (std::string& text : texts)
        if (!text.empty()) text = encodeText(text, decoded.encoding);
    return texts;
}

// --- VobSub -------------------------------------------------------------------------------

std::vector<VobSubPart> cutVobSub(const std::string& idxBytes, int64_t subBytes,
                                  const std::vector<PartSpan>& parts) {
    const DecodedText decoded = decodeText(idxBytes);
    const std::vector<TextLine> lines = splitLines(decoded.text);
    struct Entry {
        size_t line;
        int64_t ms, position;
    };
    std::vector<Entry> entries;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view body = trimmed(lines[i].body);
        if (!startsWithNoCase(body, "timestamp:")) continue;
        Entry entry{i, 0, 0};
        // 10 is the length of "timestamp:"; the body is trimmed, so the prefix sits at 0.
        size_t pos = skipSpaces(body, 10);
        // ':' is the fraction separator here, as in "00:01:02:345".
        bool read = readClock(body, pos, entry.ms, ":");
        pos = skipSpaces(body, pos);
        read = read && pos < body.size() && body[pos] == ',';
        pos = skipSpaces(body, pos + 1);
        read = read && startsWithNoCase(body.substr(pos), "filepos:");
        // 8 is the length of "filepos:".
        pos = skipSpaces(body, pos + 8);
        const std::string hex(body.substr(pos));
        char* parsedTo = nullptr;
        if (read && !hex.empty() &&
            hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos &&
            hex.size() <= 15)
            entry.position = static_cast<int64_t>(std::strtoll(hex.c_str(), &parsedTo, 16));
        else
            read = false;
        if (!read)
            throw SidecarError(lineNumbered("no \"timestamp: HH:MM:SS:mmm, filepos: HEX\"", i));
        // A position at or beyond the .sub's size rejects the whole .idx.
        if (entry.position >= subBytes)
            throw SidecarError(lineNumbered("a subpicture at byte " +
                                                std::to_string(entry.position) + " of a .sub of " +
                                                std::to_string(subBytes) + " bytes",
                                            i));
        entries.push_back(entry);
    }
    if (entries.empty())
        throw SidecarError("no subpicture (\"timestamp: …, filepos: …\") in the .idx");
    // A subpicture's packs run to the next one's, in file order.
    std::vector<int64_t> starts;
    for (const Entry& entry : entries) starts.push_back(entry.position);
    // Sorted positions give each subpicture its end: the next greater position, or subBytes for
    // the last. With starts 0x0, 0x800 and 0x1000 and subBytes 0x1800, 0x800 ends at 0x1000 and
    // 0x1000 ends at 0x1800. Entries sharing a position end at the next distinct one.
    std::sort(starts.begin(), starts.end());
    const auto endOf = [&](int64_t position) {
        const auto next = std::upper_bound(starts.begin(), starts.end(), position);
        return next == starts.end() ? subBytes : *next;
    };
    const std::string_view lineEnd = firstLineEnd(lines);
    std::vector<VobSubPart> out;
    for (const PartSpan& part : parts) {
        VobSubPart result;
        // subFrom starts at subBytes and subTo at 0 so that min and max work. Since every end lies
        // above its position, subTo stays 0 only when no entry falls in the part.
        result.subFrom = subBytes;
        for (const Entry& entry : entries)
            if (entry.ms >= part.startMs && entry.ms < part.endMs) {
                result.subFrom = std::min(result.subFrom, entry.position);
                // The stretch runs from the lowest position to the end of the highest, so packs of
                // other parts lying between them are copied too.
                result.subTo = std::max(result.subTo, endOf(entry.position));
            }
        if (result.subTo == 0) {
            out.push_back({});
            continue;
        }
        PartLines file(lineEnd);
        size_t next = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (next < entries.size() && entries[next].line == i) {
                const Entry& entry = entries[next++];
                // Entries outside the part lose their lines. Every other .idx line, such as
                // headers, palette and id lines, is copied.
                if (entry.ms < part.startMs || entry.ms >= part.endMs) continue;
                char position[32];
                // The position is relative to the part's .sub, as nine lower-case hex digits: an
                // entry at 0x1800 with subFrom 0x800 is written "000001000".
                std::snprintf(position, sizeof position, "%09llx",
                              static_cast<unsigned long long>(entry.position - result.subFrom));
                // The line is written fresh, so its leading spaces are not kept. The time is
                // shifted to the part's start, with two-digit hours.
                file.add("timestamp: " + clockText(entry.ms - part.startMs, 3, ':', 2) +
                             ", filepos: " + position,
                         lines[i].end);
                continue;
            }
            file.add(lines[i].body, lines[i].end);
        }
        // Encoded here because this path bypasses cutSubtitleText.
        result.idx = encodeText(file.take(), decoded.encoding);
        out.push_back(std::move(result));
    }
    return out;
}

}  // namespace splicor::subtitles
