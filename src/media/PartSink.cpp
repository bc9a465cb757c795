// The run every copy writer shares around the bytes it lays out.
#include "media/PartSink.h"

#include <numeric>

#include "media/SharedExtents.h"

namespace splicor::media {

// Runs each copy writer's parts through one sequence: names made and checked, each part written
// into its own unnamed file, sizes held to the layout, the source checked unchanged, then
// everything named in one commit and measured for shared blocks.
std::vector<WrittenPart> writeLaidOutParts(
    const SourceFile& file, const PartsLaidOut& parts, const std::string& outputDir,
    const std::string& stem, bool force, const MediaProgress& progress, std::stop_token stop,
    const std::function<void(size_t part, PartSink& sink)>& writePart) {
    if (progress) progress(0);
    const std::vector<std::string> finals =
        partPaths(parts.container, file.path(), outputDir, stem, parts.bytes.size());
    // Built before checkOutputs, so the names are checked while this write holds the set and after
    // dead writes' leftovers are taken back.
    UnnamedParts unnamed(outputDir, stem);
    checkOutputs(outputDir, finals, force, file);
    const int64_t total = std::accumulate(parts.bytes.begin(), parts.bytes.end(), int64_t{0});
    // Shared by reference with every sink, so progress runs across all parts rather than
    // restarting at each.
    int64_t done = 0;
    std::vector<int> fds;
    for (size_t i = 0; i < finals.size(); ++i) {
        if (stop.stop_requested()) throw Stopped();
        fds.push_back(unnamed.create(finals[i]));
        // The floor of 1 keeps the sinks' percentage division defined when every part is empty.
        PartSink sink(finals[i], fds.back(), file.fd(), std::max<int64_t>(total, 1), progress, stop,
                      done);
        writePart(i, sink);
        sink.close();
        // Any throw here leaves nothing named: the unnamed files go with `unnamed`.
        if (sink.written() != parts.bytes[i])
            throw MediaError("part " + std::to_string(i + 1) + " came out at " +
                             std::to_string(sink.written()) + " bytes, not the " +
                             std::to_string(parts.bytes[i]) + " laid out");
    }
    if (stop.stop_requested()) throw Stopped();
    file.checkUnchanged();
    unnamed.addCompanions(file.companions());
    unnamed.commit(force, stop);
    std::vector<WrittenPart> written = writtenParts(finals, parts.firstFrames, parts.frameCount);
    // Counted once flushed: before, XFS and btrfs may still hold back where the blocks lie.
    for (size_t i = 0; i < written.size(); ++i) written[i].sharedBytes = sharedBytes(fds[i]);
    if (progress) progress(100);
    return written;
}

}  // namespace splicor::media
