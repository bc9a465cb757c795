// The options of splicor-cli, the help that describes them (80 columns, grouped, with value
// names) and the checks that make a wrong command line a usage error with its reason.
#include "app/CliOptions.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "app/CliExit.h"
#include "app/TextColumns.h"
#include "planning/PartSize.h"
#include "planning/Plan.h"

namespace splicor::cli {
namespace {

// Descriptions start at this column. An option whose left part plus two blanks passes it gets its
// description on the next line. For example, "  --fps RATE" is 12 characters and is padded with 12
// blanks. "  --subtitles auto|none|FILE" is 28 characters, so its description moves to the next
// line, indented 24.
constexpr size_t kOptionColumn = 24;

// Shown under the usage lines, wrapped with no indent by make_description.
const char* const kDescription =
    "Analyses a DivX 5 two-pass log, an AVI, Matroska, MP4 or QuickTime file and tells at which "
    "frames to cut it into parts of equal size for CDs, as the Splicor window does; on key "
    "frames, for any part size, and writes the parts when asked. Several files are planned (and "
    "written) one after another.";

// Paragraphs shown after the option groups, each followed by a blank line. The one starting with
// "Examples:" keeps its own line breaks.
const char* const kFooter[] = {
    "With --key-frames, --part-size, --part-time, --parts, --cut-list or --write the JSON object "
    "also has "
    "key_frames_known (whether the file tells its key frames), key_frame_cuts (the first frame "
    "of parts 2 ... n, each a key frame; null when unknown or nothing fits), key_frame_cut_times "
    "(their start in seconds), part_capacity (bytes allowed per part; null with --parts), "
    "predicted_part_bytes (each part's predicted size), audio_counted_in_parts (whether the "
    "predictions hold the --audio bitrate for audio the movie does not hold; with --write only "
    "when --audio is given), part_time_limit (--part-time in seconds, or null), part_durations "
    "(each part's running time in seconds) and, with --write, parts (file, bytes, frames, "
    "first_frame, predicted_bytes, writer: avi-copy, matroska-copy, mp4-copy or libavformat, "
    "shared_bytes: its bytes in blocks the file system shares with the source, by its extent "
    "map, null where it keeps none; sidecars: the subtitle files cut for the part; empty when the "
    "plan has one part, which is not written). cut_times are the cuts' start in seconds: frame / "
    "frame rate, or the movie's own timestamps when its frame rate varies. An AVI above 2 GB is "
    "read through libavformat in these modes.",
    "With --write the subtitle files beside the movie (or those --subtitles names) are cut with "
    "the parts, in their own encoding and line ends: every time shifted by the part's start (as "
    "cut_times has it), MicroDVD frame numbers by the part's first frame, a cue that spans a cut "
    "kept in both parts, clipped; a part in which no cue shows gets no file. They are named with "
    "the parts, in one commit; a subtitle file that cannot be read or cut is named on standard "
    "error and left alone (exit 0).",
    "With several files --json prints one JSON object per line (JSON Lines), one per file in "
    "their order; a file that failed has an error field with the reason.",
    "Exit codes: 0 analysed (also when the movie does not fit on four CDs or on key frames); 2 "
    "the file could not be analysed, the frame rate is 0 (an AVI whose frame duration rounds to "
    "0 frames per second), or the parts could not be written (none is left behind), with the "
    "reason on standard error; with several files 2 when any of them failed; 64 a usage error; "
    "128 + the signal's number when a signal stopped the writing (130 Ctrl-C, 143 SIGTERM, 129 "
    "SIGHUP, 131 SIGQUIT; none is left behind, unless the signal came once the parts were "
    "named as one set, which then stays: standard error says which). --cut-list exits 2 for a "
    "file where nothing fits, and prints nothing for it.",
    "Examples:\n"
    "  splicor-cli --cd-size 800 movie.avi\n"
    "  splicor-cli --write --part-size fat32 --output-dir /media/stick *.mkv\n"
    "  mkvmerge -o p.mkv $(splicor-cli --parts 3 --cut-list mkvmerge a.mkv) a.mkv\n"
    "  splicor-cli --json -- -odd-name.avi"};

// Help as the terminal shows it: value names without defaults or option relations, each
// description wrapped beside its option.
class HelpFormatter : public CLI::Formatter {
public:
    // Builds the help in this order: usage, description, positionals, then each group's options in
    // the order get_groups returns them, then the footer.
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode) const override {
        std::string out = make_usage(app, name) + make_description(app) + make_positionals(app);
        for (const std::string& group : app->get_groups()) {
            // Only nonpositional options are taken, so FILE, which make_positionals already lists,
            // is not shown a second time under a group.
            const auto options = app->get_options([&group](const CLI::Option* option) {
                return option->get_group() == group && option->nonpositional();
            });
            // A group with no such options gets no heading.
            if (!options.empty()) out += make_group(group, false, options);
        }
        // The footer comes back without its last blank line, so the help ends in exactly one
        // newline.
        return out + "\n" + make_footer(app) + "\n";
    }
    std::string make_group(std::string group, bool positional,
                           std::vector<const CLI::Option*> options) const override {
        // Each group heading is preceded by a blank line.
        std::string out = "\n" + group + ":\n";
        for (const CLI::Option* option : options) out += make_option(option, positional);
        return out;
    }
    std::string make_usage(const CLI::App*, std::string name) const override {
        // The two forms the later checks allow: files with planning options, or --recover alone.
        return "Usage: " + name + " [OPTIONS] [--] FILE...\n       " + name + " --recover DIR\n";
    }
    std::string make_description(const CLI::App* app) const override {
        return "\n" + wrapped(app->get_description(), 0, 0) + "\n";
    }
    std::string make_option_opts(const CLI::Option* option) const override {
        // Flags, whose type size is 0, and positionals show no value name.
        if (option->get_type_size() == 0 || option->get_positional()) return "";
        // The value's name alone: the description lists the values a check allows.
        const std::string name = option->get_type_name();
        // When the type name has no colon, find returns npos and the whole name is kept.
        return " " + name.substr(0, name.find(':'));
    }
    std::string make_option(const CLI::Option* option, bool positional) const override {
        // Two blanks, the option's names, "..." for a positional, then the value name.
        std::string left = "  " + make_option_name(option, positional) + (positional ? "..." : "") +
                           make_option_opts(option);
        // The +2 keeps at least two blanks between the left part and its description.
        if (left.size() + 2 > kOptionColumn)
            left += "\n" + std::string(kOptionColumn, ' ');
        else
            left += std::string(kOptionColumn - left.size(), ' ');
        // Whether the left part was padded or broken onto its own line, the description starts at
        // kOptionColumn.
        return left + wrapped(option->get_description(), kOptionColumn, kOptionColumn) + "\n";
    }
    std::string make_footer(const CLI::App*) const override {
        std::string out;
        for (const char* paragraph : kFooter) {
            const std::string text = paragraph;
            // The examples keep their own lines.
            out += (text.rfind("Examples:", 0) == 0 ? text : wrapped(text, 0, 0)) + "\n\n";
        }
        // Drops the "\n\n" after the last paragraph. kFooter is never empty, so the string always
        // holds at least those two characters.
        out.resize(out.size() - 2);
        return out;
    }
};

// The edit distance counts insertions, deletions and substitutions, computed with a single row.
// Before row i, row[j] is the distance between the first i-1 characters of a and the first j of b.
// For example, "--part-sise" and "--part-size" are 1 apart, and "--jsno" and "--json" are 2 apart,
// because a swap costs two substitutions.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // diagonal keeps the previous row's value at j-1, which is overwritten as the row
        // advances.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            // The three choices are deletion, insertion, and substitution or match, where a match
            // costs 0.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// An option that is none of the app's, with the nearest one it may have meant; "" when every
// option is known. A name starting with "-" is a file only after "--".
std::string unknownOption(const CLI::App& app, int argc, const char* const* argv) {
    // Names are stored with their dashes, as typed, so they can be compared to arguments directly.
    std::vector<std::string> longNames;
    std::vector<std::string> shortNames;
    std::vector<std::string> takingValues;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) {
            longNames.push_back("--" + name);
            // Options that take at least one value. Only their long names are recorded here.
            if (option->get_expected_min() > 0) takingValues.push_back("--" + name);
        }
        for (const std::string& name : option->get_snames()) shortNames.push_back("-" + name);
    }
    // Starts at 1 to skip the program name. Only the first unknown option is reported.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // After "--" every argument is a file, so nothing further is checked.
        if (argument == "--") return "";
        // Plain names, and "-" alone, are files or values.
        if (argument.size() < 2 || argument[0] != '-') continue;
        // The "=value" part is cut off, so "--audio=96" is checked as "--audio".
        const std::string name = argument.substr(0, argument.find('='));
        // The value of "--part-size -5" is the option's to judge.
        if (name == argument &&
            std::count(takingValues.begin(), takingValues.end(), argument) > 0) {
            // Skips the separate value that follows, so a value starting with "-" is not taken as
            // an option.
            ++i;
            continue;
        }
        // Long names are compared whole. Short ones are compared by their first two characters, so
        // "-q" passes here and any trailing text is left to CLI11's parse.
        const auto& names = argument[1] == '-' ? longNames : shortNames;
        const std::string shortName = argument.substr(0, 2);
        if (argument[1] == '-' ? std::count(names.begin(), names.end(), name) > 0
                               : std::count(names.begin(), names.end(), shortName) > 0)
            continue;
        // Only long names are suggested. With the strict <, the first name found at the smallest
        // distance wins.
        std::string nearest;
        size_t best = 3;  // farther than two edits is no typo
        for (const std::string& known : longNames) {
            const size_t distance = editDistance(name, known);
            if (distance < best) best = distance, nearest = known;
        }
        std::string message = "unknown option " + argument;
        if (!nearest.empty()) message += "; did you mean " + nearest + "?";
        // The hint about "--" appears for a single-dash argument, or when no known name is within
        // two edits, as with "-odd-name.avi".
        if (argument[1] != '-' || nearest.empty())
            message +=
                " (a file whose name starts with \"-\" goes after \"--\": splicor-cli "
                "[OPTIONS] -- " +
                argument + ")";
        return message;
    }
    return "";
}

// Every usage error exits 64 and has its message on standard error, with a pointer to the help.
ParsedCommandLine usageError(const std::string& message) {
    ParsedCommandLine parsed;
    parsed.exitCode = kExitUsage;
    parsed.err = "splicor-cli: " + message + "\nRun 'splicor-cli --help' for the options.\n";
    return parsed;
}

// The option values as typed, checked after parsing.
struct Typed {
    // The defaults are text, so they pass through the same checks after parsing as values the user
    // typed. Whether an option was given is read from its count(), not from an empty string.
    std::string cdSize = "700";
    std::string fps = "25";
    std::string audio = "128";
    bool half = false;
    bool halfFirst = false;
    std::string partSize;
    std::string parts;
    std::string partTime;
    std::string cutAt;
    bool keyFrames = false;
    bool write = false;
    std::string outputDir;
    bool force = false;
    std::vector<std::string> subtitles;
    std::string cutList;
};

}  // namespace

// Declares the options, rejects unknown ones with a suggestion before CLI11 parses, handles help
// and version, and returns --recover on its own path. It then checks each value in turn, and the
// first failure becomes a usage error. Only a fully checked command line fills the settings.
ParsedCommandLine parseCommandLine(int argc, const char* const* argv) {
    CliSettings settings;
    Typed typed;
    CLI::App app{kDescription, "splicor-cli"};
    app.formatter(std::make_shared<HelpFormatter>());
    // Positionals appear under the heading "Files".
    app.get_formatter()->label("Positionals", "Files");
    // Without arguments this removes CLI11's own help flag. -h,--help is set again at the end, in
    // the Output group.
    app.set_help_flag();  // added last, so that the groups come in the order below

    const char* const plan = "Plan";
    // Kept as text and checked after parsing, so the error can name the four allowed sizes and the
    // value that was given.
    app.add_option("--cd-size", typed.cdSize, "CD size: 650, 700 (the default), 800 or 900")
        ->type_name("MB")
        ->group(plan);
    app.add_option("--fps", typed.fps,
                   "frame rate of a log (a movie brings its own), 0 < RATE < 500; 25 by default")
        ->type_name("RATE")
        ->group(plan);
    // Kept so that its count shows whether --audio was typed. The default "128" and a typed 128
    // look the same in the text.
    auto* audioOption =
        app.add_option("--audio", typed.audio,
                       "accumulated audio bitrate, 0 to 2000; 128 by default; with --write "
                       "counted in the parts' sizes only when given (the parts hold only the "
                       "movie's own audio)")
            ->type_name("KBPS")
            ->group(plan);
    app.add_flag("--half", typed.half, "half-filled CDs allowed")->group(plan);
    app.add_flag("--half-first", typed.halfFirst, "first CD filled 50% (only with --half)")
        ->group(plan);
    // Written straight into the settings. The IsMember check turns any other value into a
    // ParseError, which becomes a usage error.
    app.add_option(
           "--reader", settings.reader,
           "READER auto (the default): by the name (.avi the AVI readers, .mkv .mp4 .m4v .mov "
           ".webm libavformat, anything else a log); lavf: libavformat for any file")
        ->type_name("READER")
        ->check(CLI::IsMember({"auto", "lavf"}))
        ->group(plan);

    const char* const parts = "Key frames and parts";
    app.add_flag("--key-frames", typed.keyFrames,
                 "also plan the CD plan's parts on key frames, with predicted sizes")
        ->group(parts);
    // The part options keep their pointers for the exclusions below and for the count() tests
    // after parsing.
    auto* partSize =
        app.add_option("--part-size", typed.partSize,
                       "plan equal parts of at most SIZE bytes on key frames, as many as needed: "
                       "bytes, or a number with " +
                           partSizeForms())
            ->type_name("SIZE")
            ->group(parts);
    auto* partTime =
        app.add_option("--part-time", typed.partTime,
                       "plan parts of at most DURATION running time on key frames, as many as "
                       "needed, their times as even as the key frames allow: 140, 140s, 2:20, "
                       "10m, 1h, 1:02:03; with --part-size every part within both, the largest "
                       "as small as the key frames allow")
            ->type_name("DURATION")
            ->group(parts);
    auto* partCount =
        app.add_option("--parts", typed.parts, "plan exactly N equal parts on key frames")
            ->type_name("N")
            ->group(parts);
    auto* cutAt =
        app.add_option("--cut-at", typed.cutAt,
                       "cut at the key frames nearest TIMES, a comma list of times (10:00,20:00; "
                       "as --part-time takes them) or frame numbers (f1500,f3000); with "
                       "--part-size every part must keep within it")
            ->type_name("TIMES")
            ->group(parts);
    // --parts can go with none of --part-size, --part-time or --cut-at. --cut-at cannot go with
    // --part-time. --part-size can be combined with either --part-time or --cut-at.
    partSize->excludes(partCount);
    partTime->excludes(partCount);
    cutAt->excludes(partCount)->excludes(partTime);
    auto* write = app.add_flag("--write", typed.write,
                               "write the key-frame plan's parts by stream copy (a movie only): "
                               "STEM.part1.EXT, STEM.part2.EXT, ... (EXT the file's own) beside "
                               "the file, numbered "
                               "part01 ... with ten parts or more; nothing when the plan has "
                               "one part")
                      ->group(parts);
    // --output-dir, --force and --subtitles each need --write. Without it, CLI11 reports a parse
    // error.
    auto* outputDir = app.add_option("--output-dir", typed.outputDir, "write the parts into DIR")
        ->type_name("DIR")
        ->needs(write)
        ->group(parts);
    app.add_flag("--force", typed.force, "replace existing parts")->needs(write)->group(parts);
    // Each occurrence takes exactly one value, and all occurrences are kept. Because no extra
    // arguments are allowed, in "--subtitles a.srt movie.mkv" the second name stays a FILE.
    auto* subtitles =
        app.add_option("--subtitles", typed.subtitles,
                       "subtitles cut with the parts into STEM.part1.srt, ...: auto (the default "
                       "with --write) the files beside the movie named STEM.srt, STEM.LANG.srt, "
                       ".ass, .ssa, .sub (MicroDVD), .idx+.sub (VobSub); none; or FILE, repeated "
                       "for more files (one movie only)")
            ->type_name("auto|none|FILE")
            ->expected(1)
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->needs(write)
            ->group(parts);
    // Cannot be combined with files. The check after parsing also rejects any other option given
    // alongside it.
    auto* recover =
        app.add_option("--recover", settings.recover,
                       "only take back, in DIR, the parts that a write which ended abruptly "
                       "(killed, a power cut) was naming: its older parts under their names "
                       "again, its own removed; every write into a folder does this first")
            ->type_name("DIR")
            ->group(parts);

    const char* const output = "Output";
    auto* json = app.add_flag("--json", settings.json,
                              "print one JSON object (one line per file with several files)")
                     ->group(output);
    app.add_flag("--positions", settings.positions, "include every frame position (with --json)")
        ->group(output);
    // Cannot be combined with --json. IsMember limits the text to the three formats, so the
    // mapping below covers every accepted value.
    app.add_option("--cut-list", typed.cutList,
                   "print the cuts for another tool instead of the report: FORMAT mkvmerge (the "
                   "argument of its split option, a line per file), ffmpeg (a command per part), "
                   "csv (part, "
                   "first frame, last frame, start, end, bytes; a file column first with several "
                   "files); the key-frame cuts where they fit, else the CD plan's")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"mkvmerge", "ffmpeg", "csv"}))
        ->excludes(json)
        ->group(output);
    app.add_option("--plot", settings.plot,
                   "also write the data rate, key frames and cuts as an SVG chart into FILE.svg "
                   "(the key-frame plan when one is asked for, else the CD plan; one file only)")
        ->type_name("FILE.svg")
        ->group(output);
    app.add_flag("-q,--quiet", settings.quiet,
                 "no progress line and no text report (errors, JSON and cut lists still)")
        ->group(output);
    // CLI::Range rejects values outside 1 to 64 during parsing.
    app.add_option("--jobs", settings.jobs,
                   "read and plan up to N files at once (1 by default, which shows the reading "
                   "progress); parts are written one file at a time")
        ->type_name("N")
        ->check(CLI::Range(1, 64))
        ->group(output);
    auto* files = app.add_option("FILE", settings.files,
                                 "the log or movie files; after \"--\" a name may start with "
                                 "\"-\"");
    // Together with the count check after parsing, this makes --recover the only argument on its
    // command line.
    recover->excludes(files);
    app.set_help_flag("-h,--help", "print this help and exit")->group(output);
    // SPLICOR_VERSION is joined to the literal at compile time, so it must be a string literal.
    app.set_version_flag("--version", "splicor-cli " SPLICOR_VERSION, "print the version and exit")
        ->group(output);

    // Runs before CLI11 parses, so a mistyped option gets the nearest known name instead of
    // CLI11's own message.
    if (const std::string unknown = unknownOption(app, argc, argv); !unknown.empty())
        return usageError(unknown);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        ParsedCommandLine parsed;
        // The help text goes to out.
        parsed.out = app.help();
        return parsed;
    } catch (const CLI::CallForVersion& version) {
        ParsedCommandLine parsed;
        parsed.out = std::string(version.what()) + "\n";
        return parsed;
    } catch (const CLI::ParseError& error) {
        // Every other CLI11 parse error, including the needs and excludes relations, becomes a
        // usage error with CLI11's message.
        return usageError(error.what());
    }

    // --recover leaves the remaining checks aside, since it plans nothing.
    if (recover->count() > 0) {
        if (settings.recover.empty())
            return usageError("--recover needs the name of a folder, not an empty text");
        size_t given = 0;
        // Sums the counts of all options. --recover alone gives 1. Adding --json gives 2, and so
        // does giving --recover twice.
        for (const CLI::Option* option : app.get_options()) given += option->count();
        if (given != 1)
            return usageError(
                "--recover takes back what a write left in a folder, alone: no "
                "other option goes with it");
        ParsedCommandLine parsed;
        parsed.settings = std::move(settings);
        return parsed;
    }
    // Checked here rather than by CLI11, because --recover runs without files.
    if (settings.files.empty()) return usageError("FILE is required");
    if (!isListedCdSize(typed.cdSize))
        return usageError("--cd-size must be 650, 700, 800 or 900, not \"" + typed.cdSize + "\"");
    // Both helpers return no value for text they cannot accept. The error then quotes the text as
    // typed.
    const std::optional<double> fps = frameRateFromText(typed.fps);
    if (!fps)
        return usageError("--fps must be a number above 0 and below 500, not \"" + typed.fps +
                          "\"");
    const std::optional<int32_t> audio = audioKbpsFromText(typed.audio);
    if (!audio)
        return usageError("--audio must be a whole number from 0 to 2000, not \"" + typed.audio +
                          "\"");
    // --plot writes one chart, so it cannot be given with several files.
    if (!settings.plot.empty() && settings.files.size() > 1)
        return usageError("--plot draws the chart of one file, not of " +
                          std::to_string(settings.files.size()));
    if (typed.halfFirst && !typed.half)
        return usageError(
            "--half-first needs --half: the first CD is filled 50% only where half-filled CDs "
            "are allowed");
    settings.chosen.FrameRate = *fps;
    // The option is in kilobits per second, and the plan takes bits per second, so 128 becomes
    // 128000.
    settings.chosen.AudioBitrate = *audio * 1000;
    // Tells a typed --audio from the default. With --write, only a typed value is counted in the
    // parts' sizes.
    settings.audioGiven = audioOption->count() > 0;
    settings.chosen.CdSizeMB = cdSizeFromText(typed.cdSize);
    settings.chosen.halfAllowed = typed.half;
    settings.chosen.firstHalf = typed.halfFirst;

    PartsRequest& request = settings.request;
    request.keyFrames = typed.keyFrames;
    // Presence is tested by count, so an empty value such as --part-size "" still reaches the
    // parser and gets its error.
    if (partSize->count() > 0) {
        const ParsedNumber size = parsePartSize(typed.partSize);
        if (!size.value) return usageError(size.error);
        request.partSize = size.value;
    }
    if (partTime->count() > 0) {
        const ParsedSeconds time = parsePartTime(typed.partTime);
        if (!time.seconds) return usageError(time.error);
        request.partSeconds = time.seconds;
    }
    if (cutAt->count() > 0) {
        ParsedCutPoints points = parseCutPoints(typed.cutAt);
        // An empty list is how parseCutPoints reports a failure.
        if (points.points.empty()) return usageError(points.error);
        request.cutAt = std::move(points.points);
    }
    if (partCount->count() > 0) {
        const ParsedNumber count = parsePartCount(typed.parts);
        if (!count.value) return usageError(count.error);
        request.partCount = count.value;
    }
    request.write = typed.write;
    // Only an empty name given explicitly is rejected. Without the option, outputDir stays empty.
    if (outputDir->count() > 0 && typed.outputDir.empty())
        return usageError("--output-dir needs the name of a folder, not an empty text");
    request.outputDir = typed.outputDir;
    request.force = typed.force;
    // "auto" and "none" must stand alone. Files must be non-empty names, and only one movie may be
    // given with them. For example, "--subtitles a.srt --subtitles b.srt" lists two files, while
    // "--subtitles none" sets neither field.
    if (subtitles->count() > 0) {
        const bool keyword = std::any_of(
            typed.subtitles.begin(), typed.subtitles.end(),
            [](const std::string& value) { return value == "auto" || value == "none"; });
        if (keyword && typed.subtitles.size() > 1)
            return usageError("--subtitles takes auto or none alone, not beside files");
        if (std::find(typed.subtitles.begin(), typed.subtitles.end(), "") != typed.subtitles.end())
            return usageError("--subtitles needs auto, none or a file, not an empty text");
        if (!keyword && settings.files.size() > 1)
            return usageError("--subtitles FILE names the subtitles of one movie, not of " +
                              std::to_string(settings.files.size()));
        // At this point a keyword can only be the single value, so front() holds it. With files,
        // front() is a name and gives false.
        request.subtitlesAuto = typed.subtitles.front() == "auto";
        if (!keyword) request.subtitleFiles = typed.subtitles;
    }
    // An empty cutList text, meaning the option was not given, matches none of these and leaves
    // the format unset.
    if (typed.cutList == "mkvmerge") settings.cutList = CutListFormat::Mkvmerge;
    if (typed.cutList == "ffmpeg") settings.cutList = CutListFormat::Ffmpeg;
    if (typed.cutList == "csv") settings.cutList = CutListFormat::Csv;
    // A cut list is of key-frame cuts where the file tells its key frames.
    if (settings.cutList) request.keyFrames = true;

    // Reached only when every check passed.
    ParsedCommandLine parsed;
    parsed.settings = std::move(settings);
    return parsed;
}

}  // namespace splicor::cli
