// Read-only access to an input file with every failure turned into an AnalysisError that
// says what went wrong. Opened for one reader and closed when it goes out of scope.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/Analysis.h"

namespace splicor {

class InputFile {
public:
    explicit InputFile(const std::string& fileName);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Reads up to count bytes at offset; fewer only at the end of the file.
    size_t readAt(int64_t offset, void* buffer, size_t count);
    int64_t size() const;  // as the file system tells it now
    // Reads exactly count bytes at offset, or throws saying how many were there.
    void readExactly(int64_t offset, void* buffer, size_t count, const char* what);

private:
    int m_fd = -1;
};

}  // namespace splicor
