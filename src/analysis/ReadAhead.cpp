// Blocks of a file read on threads of their own, ahead of the block the caller is searching.
#include "analysis/ReadAhead.h"

#include <algorithm>

#include "analysis/FreshMemory.h"

namespace splicor {
namespace {

// A reader looks at its stop between pieces, so that closing the window waits for one piece
// at most, even on a slow disk.
constexpr size_t kPieceBytes = 256 << 10;

}  // namespace

ReadAhead::ReadAhead(InputFile& file, size_t blockBytes, size_t overlap, std::stop_token stop,
                     unsigned readers, Search search)
    : m_file(file),
      m_blockBytes(blockBytes),
      m_overlap(std::min(overlap, blockBytes - 1)),
      m_stop(std::move(stop)),
      m_search(std::move(search)),
      // One for each reader and the caller to fill, one ready behind them, one held.
      m_slots(std::max(readers, 1u) + 3),
      m_ended(true) {  // nothing is guessed before the first block is asked for
    const size_t bytes = hugePageCount(m_slots.size() * blockBytes, 1);
    m_memory.reset(new unsigned char[bytes]);
    prepareForFilling(m_memory.get(), bytes, blockBytes);
    for (size_t i = 0; i < m_slots.size(); ++i) m_slots[i].bytes = m_memory.get() + i * blockBytes;
    m_onStop.emplace(m_stop, WakeOnStop{this});
    for (unsigned r = 0; r < std::max(readers, 1u); ++r)
        m_readers.emplace_back([this](std::stop_token own) { readBlocks(std::move(own)); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    for (std::jthread& reader : m_readers) reader.request_stop();
    m_readers.clear();
    m_onStop.reset();
}

void ReadAhead::WakeOnStop::operator()() const {
    {
        std::lock_guard lock(self->m_mutex);
        self->m_stopped = true;
    }
    self->m_changed.notify_all();
}

ReadAhead::Block ReadAhead::blockAt(int64_t start) {
    if (m_stop.stop_requested()) throw JobStopped();
    std::unique_lock lock(m_mutex);
    if (m_held) {
        m_held->state = State::Free;
        m_held = nullptr;
        m_changed.notify_all();
    }
    Slot& slot = slotOf(m_nextTaken);
    const bool claimed = slot.generation == m_generation && slot.sequence == m_nextTaken &&
                         (slot.state == State::Reading || slot.state == State::Ready);
    const bool guessed = claimed ? slot.start == start
                                 : !m_ended && m_nextRead == m_nextTaken && m_nextStart == start;
    if (!guessed) {
        // Everything read ahead is of no use: start over at start. Blocks still being read
        // are dropped by their reader once it is done.
        ++m_generation;
        for (Slot& other : m_slots)
            if (other.state == State::Ready) other.state = State::Free;
        m_nextRead = m_nextTaken;
        m_nextStart = start;
        m_ended = false;
        m_changed.notify_all();
    }
    const uint64_t sequence = m_nextTaken;
    const auto ready = [&] {
        return slot.state == State::Ready && slot.sequence == sequence &&
               slot.generation == m_generation;
    };
    while (!m_stopped && !ready()) {
        if (Slot* own = claim())
            fill(*own, lock, m_stop);
        else
            m_changed.wait(lock);
    }
    // A block the caller read itself may have been cut short by the stop.
    if (!ready() || m_stop.stop_requested()) throw JobStopped();
    ++m_nextTaken;
    if (slot.error) {
        slot.state = State::Free;
        m_changed.notify_all();
        std::rethrow_exception(slot.error);
    }
    slot.state = State::Held;
    m_held = &slot;
    return {slot.start, slot.bytes, slot.size, slot.marks};
}

void ReadAhead::readBlocks(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        Slot* slot = nullptr;
        m_changed.wait(lock, [&] { return m_quit || (slot = claim()) != nullptr; });
        if (m_quit) return;
        fill(*slot, lock, stop);
    }
}

ReadAhead::Slot* ReadAhead::claim() {
    if (m_ended || slotOf(m_nextRead).state != State::Free) return nullptr;
    Slot& slot = slotOf(m_nextRead);
    slot.state = State::Reading;
    slot.sequence = m_nextRead++;
    slot.generation = m_generation;
    slot.start = m_nextStart;
    slot.error = nullptr;
    m_nextStart += static_cast<int64_t>(m_blockBytes - m_overlap);
    return &slot;
}

void ReadAhead::fill(Slot& slot, std::unique_lock<std::mutex>& lock, const std::stop_token& stop) {
    const int64_t start = slot.start;
    lock.unlock();
    size_t size = 0;
    std::exception_ptr error;
    slot.marks.clear();
    try {
        size = readBlock(slot, start, stop);
        if (m_search) m_search(slot.bytes, size, slot.marks);
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();

    if (slot.generation != m_generation || m_quit) {
        slot.state = State::Free;
    } else {
        slot.state = State::Ready;
        slot.size = size;
        slot.error = error;
        if (error || size < m_blockBytes) m_ended = true;
    }
    m_changed.notify_all();
}

size_t ReadAhead::readBlock(Slot& slot, int64_t start, const std::stop_token& stop) {
    size_t done = 0;
    while (done < m_blockBytes && !stop.stop_requested()) {
        const size_t want = std::min(kPieceBytes, m_blockBytes - done);
        const size_t got =
            m_file.readAt(start + static_cast<int64_t>(done), slot.bytes + done, want);
        done += got;
        if (got < want) break;
    }
    return done;
}

}  // namespace splicor
