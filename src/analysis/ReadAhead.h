// Blocks of a file read on threads of their own, ahead of the block the caller is searching.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "analysis/InputFile.h"

namespace splicor {

// The reading of a block and the use of the one before it overlap. The next blocks are
// guessed: a full block at s is followed by the one at s + blockBytes − overlap; asking for
// any other start drops what was read ahead and reads from there. Nothing is read ahead
// behind a block that came short (the end of the file).
//
// A block can be searched where it was read, by the thread that read it, so that the search
// of many blocks is spread over the cores as the copying is; the caller then only goes through
// the marks in order. While the block the caller waits for is still being read, the caller
// reads and searches one further ahead itself rather than sleep.
class ReadAhead {
public:
    struct Block {
        int64_t start = 0;
        const unsigned char* data = nullptr;
        size_t size = 0;                  // blockBytes, fewer only at the end of the file
        std::span<const uint32_t> marks;  // what the search found, as it appended them
    };

    // Looks at a block's bytes on the thread that read them and appends its finds to marks
    // (offsets into the block, as the caller likes). What it throws is the block's error.
    using Search =
        std::function<void(const unsigned char* data, size_t size, std::vector<uint32_t>& marks)>;

    // readers threads read besides the caller; each keeps one block ahead.
    ReadAhead(InputFile& file, size_t blockBytes, size_t overlap, std::stop_token stop,
              unsigned readers = 1, Search search = {});
    ~ReadAhead();  // stops the readers and waits for them: at most one piece each
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The block at start, read as InputFile::readAt would, with its marks. Its bytes and marks
    // stay valid until the next call. Throws the read's AnalysisError, and JobStopped once
    // stop is requested.
    Block blockAt(int64_t start);

private:
    enum class State { Free, Reading, Ready, Held };
    struct Slot {
        unsigned char* bytes = nullptr;
        State state = State::Free;
        uint64_t sequence = 0;  // the block's place in the guessed order
        uint64_t generation = 0;
        int64_t start = 0;
        size_t size = 0;
        std::exception_ptr error;
        std::vector<uint32_t> marks;
    };

    void readBlocks(std::stop_token stop);
    // The slot of the next guessed block, claimed for reading; none when there is nothing to
    // guess or its slot is still in use. Under the mutex.
    Slot* claim();
    // Reads and searches the claimed slot with the mutex released, and makes it ready.
    void fill(Slot& slot, std::unique_lock<std::mutex>& lock, const std::stop_token& stop);
    size_t readBlock(Slot& slot, int64_t start, const std::stop_token& stop);
    Slot& slotOf(uint64_t sequence) { return m_slots[sequence % m_slots.size()]; }

    InputFile& m_file;
    const size_t m_blockBytes;
    const size_t m_overlap;
    std::stop_token m_stop;
    Search m_search;

    std::unique_ptr<unsigned char[]> m_memory;  // every slot's bytes in one piece
    // A plain condition variable with flags set under the mutex: the stop-token waits of
    // condition_variable_any lost the wake-up of a stop now and then (a reader never ended).
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopped = false;  // the caller's stop was requested
    bool m_quit = false;     // the readers are to end
    std::vector<Slot> m_slots;
    uint64_t m_generation = 0;
    uint64_t m_nextRead = 0;   // the sequence a reader claims next
    int64_t m_nextStart = 0;   // and where that block begins
    bool m_ended = false;      // a short block was read: nothing more to guess
    uint64_t m_nextTaken = 0;  // the sequence the caller takes next
    Slot* m_held = nullptr;

    struct WakeOnStop {
        ReadAhead* self;
        void operator()() const;
    };
    std::optional<std::stop_callback<WakeOnStop>> m_onStop;

    std::vector<std::jthread> m_readers;  // last: they stop and join before the rest goes
};

}  // namespace splicor
