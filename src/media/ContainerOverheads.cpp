// The numbers come from parts that writeParts wrote (AVI by its own chunk copy, the others with
// FFmpeg 5.1's muxers, Debian 12): the file's size less the sum of its packets' sizes
// (ffprobe), over parts of 25 to 450 frames of 480x270 video at 25 fps with 128 kbps audio
// (tests/media/PartWriterTest.cpp checks them).
#include "media/ContainerOverheads.h"

#include "media/avi/AviCopy.h"

namespace splicor::media {

ContainerOverhead overheadFor(const std::string& container) {
    ContainerOverhead overhead;
    if (container == "avi") {
        // Parts that AviCopy writes: 548 bytes of headers with XviD and MP3 (the source's strf
        // and INFO as they are) and a JUNK chunk of up to kAviPadMost bytes that puts the copied
        // chunks on the source's page boundaries, counted whole so that a part never comes out
        // above its prediction for it. Each chunk (also an empty drop frame, so count frames)
        // has an 8-byte header and a 16-byte idx1 record, and odd sizes one pad byte
        // (aviChunkSizes counts it in the chunk's size; ffprobe's sizes leave it out, under a
        // byte a packet). Above 1 GiB a part is OpenDML: chunks in the first RIFF gain an 8-byte
        // ix## record, those behind lose their idx1 record (16 instead of 24), so 24 stays the
        // mean at 2 GiB and is 4 too high at 4 GiB, within 0.1 % of such parts. Sizes measured
        // from AVI chunk positions already hold the header and the padding: with those, only
        // the 16-byte idx1 record is left per chunk.
        overhead.fixedBytes = 548 + kAviPadMost;
        overhead.bytesPerVideoPacket = 24;
        overhead.bytesPerAudioPacket = 24;
    } else if (container == "matroska") {
        // EBML header, SeekHead, Info, Tracks with the codecs' private data: about 684 bytes with
        // H.264 and AAC. A SimpleBlock header is 1 + 4 bytes and its size field, 2 bytes below
        // 16 KiB (audio) and 3 below 2 MiB (most video frames). A cluster starts at every video
        // key frame (the muxer's rule above 4 KiB), and each key frame has a cue point: 19 bytes.
        overhead.fixedBytes = 684;
        overhead.bytesPerVideoPacket = 8;
        overhead.bytesPerAudioPacket = 7;
        overhead.bytesPerKeyFrame = 19;
    } else if (container == "mp4" || container == "mov") {
        // moov's fixed boxes about 1,432 bytes. A sample has a 4-byte stsz entry; a video sample
        // with B-frames an 8-byte ctts entry, and the interleaving gives a chunk offset (stco) to
        // each video sample and the audio run after it: 23 bytes a video sample by least squares
        // (residuals under 25 bytes), 4 an audio sample, and 4 a key frame's stss entry.
        overhead.fixedBytes = 1432;
        overhead.bytesPerVideoPacket = 23;
        overhead.bytesPerAudioPacket = 4;
        overhead.bytesPerKeyFrame = 4;
    }
    return overhead;
}

}  // namespace splicor::media
