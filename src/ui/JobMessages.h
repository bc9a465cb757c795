// The window's words for how a job ended: the message box it shows, if any.
#pragma once

#include <QString>
#include <optional>

#include "analysis/ActionThread.h"

namespace splicor {

inline constexpr const char* kInvalidLogTitle = "No Valid Log File";
inline constexpr const char* kInvalidLogText =
    "The log file you selected is not a valid DivX 5.0.3+ log file. Please upgrade to a newer "
    "DivX version or load the AVI file instead.";
inline constexpr const char* kTooBigTitle = "AVI file too big";
inline constexpr const char* kTooBigText =
    "The AVI file you selected is > 2 GB. This is too big for Splicor. You can load a DivX "
    "5.0.3+ log file instead, if you have one.";

struct JobMessage {
    QString title;
    QString text;
    bool warning = false;  // a failure, not one of the program's own notices
};

// The box for a job's result on the named file; none where the window says nothing.
std::optional<JobMessage> jobMessage(const JobResult& result, const QString& fileName);

}  // namespace splicor
