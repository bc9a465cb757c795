// The boxes of "Write parts…" behind a small interface, so that a test can answer them without
// a modal box: the write box, the question before replacing parts, the messages and the final
// report.
#pragma once

#include <QString>
#include <memory>

class QProgressDialog;
class QWidget;

namespace splicor {

class PartsBox;

class PartsDialogs {
public:
    virtual ~PartsDialogs() = default;
    // True when the user chose Write.
    virtual bool runWriteBox(PartsBox& box) = 0;
    // True when the user agrees to replace the parts already there.
    virtual bool askReplace(QWidget* parent, const QString& title, const QString& text) = 0;
    // True when the user wants the missing folder made.
    virtual bool askMakeFolder(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void tell(QWidget* parent, const QString& title, const QString& text, bool warning) = 0;
    // The parts are written into folder; the report offers to open it, and says so in a
    // message when no program opens it.
    virtual void reportWritten(QWidget* parent, const QString& title, const QString& text,
                               const QString& folder) = 0;
    // A step is about to start (not running yet); its progress dialog shows itself when the
    // step takes longer than a moment, and its Cancel stops the step.
    virtual void stepStarting(QProgressDialog& progress);
};

std::unique_ptr<PartsDialogs> messageBoxDialogs();

}  // namespace splicor
