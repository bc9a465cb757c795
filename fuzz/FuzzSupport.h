// What every fuzz target shares: a scratch directory for the inputs it writes to disk, a
// check that stops the run with a message when an invariant does not hold.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace splicor::fuzz {

// Aborts with the failed condition; libFuzzer then keeps the input that caused it.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

// One directory per process, removed at exit; files in it are rewritten for every input.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "splicor-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        m_path = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    std::string path(std::string_view name) const { return (m_path / name).string(); }

    // Writes the bytes as the whole file; with size beyond them, the rest is a hole.
    std::string write(std::string_view name, std::string_view bytes, int64_t size = -1) const {
        const std::string file = path(name);
        std::FILE* out = std::fopen(file.c_str(), "wb");
        if (!out) std::abort();
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
            std::abort();
        std::fclose(out);
        if (size >= 0) std::filesystem::resize_file(file, static_cast<uintmax_t>(size));
        return file;
    }

    // Writes head at the start and tail at the end of a sparse file of the given size.
    std::string writeSparse(std::string_view name, std::string_view head, std::string_view tail,
                            int64_t size) const {
        const std::string file = write(name, head, size);
        std::FILE* out = std::fopen(file.c_str(), "r+b");
        if (!out) std::abort();
        std::fseek(out, static_cast<long>(size - static_cast<int64_t>(tail.size())), SEEK_SET);
        if (!tail.empty() && std::fwrite(tail.data(), 1, tail.size(), out) != tail.size())
            std::abort();
        std::fclose(out);
        return file;
    }

private:
    std::filesystem::path m_path;
};

inline const ScratchDir& scratch() {
    static ScratchDir dir;
    return dir;
}

// How many files and folders dir holds (a write that failed must leave none).
inline size_t entries(const std::string& dir) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++count;
    return count;
}

}  // namespace splicor::fuzz
