// Finding a movie's subtitle files and cutting them into files named after its parts.
#include "subtitles/Sidecars.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace splicor::subtitles {
namespace {

namespace fs = std::filesystem;

// The largest sidecar read: a VobSub .sub of many languages stays far below it.
constexpr int64_t kLargestSidecar = int64_t{1} << 30;

std::string lowered(std::string text) {
    // Lower-cases byte by byte through unsigned char, so bytes above 127 pass unchanged.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isSubtitleExtension(const std::string& extension) {
    const std::string ext = lowered(extension);
    return ext == ".srt" || ext == ".ass" || ext == ".ssa" || ext == ".sub" || ext == ".idx";
}

SidecarFormat formatOf(const std::string& extension) {
    const std::string ext = lowered(extension);
    if (ext == ".ass" || ext == ".ssa") return SidecarFormat::Ass;
    if (ext == ".sub") return SidecarFormat::MicroDvd;
    if (ext == ".idx") return SidecarFormat::VobSub;
    return SidecarFormat::Srt;
}

// "movie.part2" and "movie.part02.en" are an earlier write's, not the movie's own sidecars.
bool isPartName(const std::string& middle) {
    // middle is the name between the movie's stem and the extension. ".part02.en" has digits from
    // 5 to 7 and then '.', so it counts; ".partial" has no digits and does not.
    if (middle.rfind(".part", 0) != 0) return false;
    size_t pos = 5;
    while (pos < middle.size() && std::isdigit(static_cast<unsigned char>(middle[pos]))) ++pos;
    return pos > 5 && (pos == middle.size() || middle[pos] == '.');
}

bool isFile(const fs::path& path) {
    std::error_code error;
    // An error while checking counts as not a file.
    return fs::is_regular_file(path, error);
}

// The file of path's name with the extension, whichever case it has: an .idx's .sub, a .sub's .idx.
std::optional<fs::path> besideWith(const fs::path& path, const std::string& extension) {
    // Tries the extension as given, all in capitals, and with its first letter after the dot in
    // capitals: ".idx", ".IDX", ".Idx".
    std::string upper = extension;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string capital = extension;
    capital[1] = upper[1];
    for (const std::string& candidate : {extension, upper, capital}) {
        fs::path beside = path;
        beside.replace_extension(candidate);
        if (isFile(beside)) return beside;
    }
    return std::nullopt;
}

std::string warning(const std::string& file, const std::string& reason) {
    return file + ": " + reason;
}

// Adds the sidecar at path with the suffix of its parts; a VobSub .sub is taken with its .idx.
void addSidecar(SidecarSearch& search, std::set<std::string>& taken, const fs::path& path,
                const std::string& suffix) {
    for (const Sidecar& added : search.sidecars)
        if (added.path == path.string()) return;
    const std::string extension = path.extension().string();
    Sidecar sidecar;
    sidecar.format = formatOf(extension);
    sidecar.path = path.string();
    sidecar.suffix = suffix;
    // A .sub with an .idx beside it is VobSub data and is never cut on its own.
    if (sidecar.format == SidecarFormat::MicroDvd && besideWith(path, ".idx"))
        return;  // a VobSub pair's data; its .idx brings it
    if (sidecar.format == SidecarFormat::VobSub) {
        const std::optional<fs::path> sub = besideWith(path, ".sub");
        if (!sub) {
            search.warnings.push_back(
                warning(sidecar.path, "a VobSub .idx without its .sub; left alone"));
            return;
        }
        sidecar.subPath = sub->string();
    }
    // Suffixes are compared in lower case, so ".en.srt" and ".EN.srt" would write the same part
    // names. The one that comes later is warned about.
    if (!taken.insert(lowered(suffix)).second) {
        search.warnings.push_back(warning(
            sidecar.path, "its parts would take the names of another sidecar's; left alone"));
        return;
    }
    search.sidecars.push_back(sidecar);
}

std::string readWhole(const std::string& path) {
    // The unique_ptr closes the file on every path, throws included.
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rbe"), &std::fclose);
    if (!file) throw SidecarError(std::string("cannot open it: ") + std::strerror(errno));
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        bytes.append(buffer, got);
        // The size is checked after each 64 KiB chunk, so reading stops shortly past the limit.
        if (static_cast<int64_t>(bytes.size()) > kLargestSidecar)
            throw SidecarError("above 1 GiB: not a subtitle file");
        if (got < sizeof buffer) break;
    }
    // A short read means either end of file or an error; ferror tells which.
    if (std::ferror(file.get()))
        throw SidecarError(std::string("cannot read it: ") + std::strerror(errno));
    return bytes;
}

std::string partName(const std::string& partPath, const std::string& suffix) {
    // The part's path without its extension takes the suffix: "out/movie.part1.mkv" with ".en.srt"
    // gives "out/movie.part1.en.srt".
    return fs::path(partPath).replace_extension("").string() + suffix;
}

}  // namespace

SidecarSearch findSidecars(const std::string& movie) {
    SidecarSearch search;
    const fs::path moviePath(movie);
    // A bare file name is searched for in the current folder.
    const fs::path folder = moviePath.has_parent_path() ? moviePath.parent_path() : fs::path(".");
    const std::string stem = moviePath.stem().string();
    std::vector<fs::path> names;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        const std::string extension = entry->path().extension().string();
        // The name must be the stem, then '.', then anything, then a known extension. The size
        // check keeps name[stem.size()] in range.
        if (name.size() < stem.size() + extension.size() ||
            name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != '.' ||
            !isSubtitleExtension(extension))
            continue;
        if (isPartName(name.substr(stem.size(), name.size() - stem.size() - extension.size())))
            continue;
        if (isFile(entry->path())) names.push_back(folder / name);
    }
    // Sorting fixes the order, which decides which of two clashing suffixes is kept.
    std::sort(names.begin(), names.end());
    std::set<std::string> taken;
    for (const fs::path& path : names)
        addSidecar(search, taken, path, path.filename().string().substr(stem.size()));
    return search;
}

SidecarSearch namedSidecars(const std::vector<std::string>& files, const std::string& movie) {
    SidecarSearch search;
    const std::string stem = fs::path(movie).stem().string();
    std::set<std::string> taken;
    for (const std::string& file : files) {
        const fs::path path(file);
        if (!isSubtitleExtension(path.extension().string())) {
            search.warnings.push_back(warning(
                file,
                "not a subtitle file the cutter knows (.srt, .ass, .ssa, .sub, .idx); left alone"));
            continue;
        }
        if (!isFile(path)) {
            search.warnings.push_back(warning(file, "no such file; left alone"));
            continue;
        }
        const auto suffixOf = [&stem](const fs::path& named) {
            const std::string name = named.filename().string();
            const bool ownStem = name.size() > stem.size() &&
                                 name.compare(0, stem.size(), stem) == 0 &&
                                 name[stem.size()] == '.';
            // A file named after the movie keeps its own middle. Any other name gives only its
            // extension, so two such files of one extension clash and the second is warned about.
            return ownStem ? name.substr(stem.size()) : named.extension().string();
        };
        // A .sub with an .idx beside it adds that .idx instead; naming both adds the pair once,
        // since addSidecar skips repeated paths.
        if (formatOf(path.extension().string()) == SidecarFormat::MicroDvd) {
            // A VobSub .sub named alone brings its .idx, once.
            if (const std::optional<fs::path> idx = besideWith(path, ".idx")) {
                addSidecar(search, taken, *idx, suffixOf(*idx));
                continue;
            }
        }
        addSidecar(search, taken, path, suffixOf(path));
    }
    return search;
}

SidecarParts cutSidecars(const std::vector<Sidecar>& sidecars,
                         const std::vector<std::string>& partPaths,
                         const std::vector<PartSpan>& parts, double movieFrameRate) {
    SidecarParts result;
    // partPaths is indexed alongside parts, because each cut returns one entry per part.
    for (const Sidecar& sidecar : sidecars) {
        std::vector<SidecarFile> files;
        try {
            if (sidecar.format == SidecarFormat::VobSub) {
                const std::string sub = readWhole(sidecar.subPath);
                const std::vector<VobSubPart> cut =
                    cutVobSub(readWhole(sidecar.path), static_cast<int64_t>(sub.size()), parts);
                // The .idx's suffix with its extension swapped for the .sub's own, case kept:
                // ".en.idx" beside "movie.SUB" gives ".en.SUB".
                const std::string subSuffix = sidecar.suffix.substr(0, sidecar.suffix.rfind('.')) +
                                              fs::path(sidecar.subPath).extension().string();
                for (size_t i = 0; i < cut.size(); ++i) {
                    // A part with no subpicture gets neither file.
                    if (cut[i].idx.empty()) continue;
                    files.push_back({partName(partPaths[i], sidecar.suffix), cut[i].idx, i});
                    files.push_back({partName(partPaths[i], subSuffix),
                                     sub.substr(static_cast<size_t>(cut[i].subFrom),
                                                static_cast<size_t>(cut[i].subTo - cut[i].subFrom)),
                                     i});
                }
            } else {
                const std::vector<std::string> cut =
                    cutSubtitleText(sidecar.format, readWhole(sidecar.path), parts, movieFrameRate);
                for (size_t i = 0; i < cut.size(); ++i)
                    if (!cut[i].empty())
                        files.push_back({partName(partPaths[i], sidecar.suffix), cut[i], i});
            }
        } catch (const SidecarError& error) {
            // A failing sidecar yields one warning and none of its files, since files are
            // collected locally and moved only after the whole cut succeeds.
            result.warnings.push_back(
                warning(sidecar.path, std::string(error.what()) + "; left alone"));
            continue;
        }
        for (SidecarFile& file : files) result.files.push_back(std::move(file));
    }
    // stable_sort groups the files by part and keeps the sidecars' order within each part.
    std::stable_sort(result.files.begin(), result.files.end(),
                     [](const SidecarFile& a, const SidecarFile& b) { return a.part < b.part; });
    return result;
}

}  // namespace splicor::subtitles
