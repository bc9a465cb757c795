// The questions and messages of "Write parts…" behind a small interface, so that a test can
// answer them without a modal box; the window uses message boxes and the folder dialog.
#pragma once

#include <QString>
#include <memory>

class QProgressDialog;
class QWidget;

namespace splicor {

class PartsDialogs {
public:
    enum class Question { WritePlan, ReplaceParts };

    virtual ~PartsDialogs() = default;
    // True when the user agrees.
    virtual bool ask(QWidget* parent, Question question, const QString& title,
                     const QString& text) = 0;
    // The chosen folder; empty when the user cancelled.
    virtual QString chooseFolder(QWidget* parent, const QString& start) = 0;
    virtual void tell(QWidget* parent, const QString& title, const QString& text, bool warning) = 0;
    // A step is about to start (not running yet); its progress dialog shows itself when the
    // step takes longer than a moment, and its Cancel stops the step.
    virtual void stepStarting(QProgressDialog& progress);
};

std::unique_ptr<PartsDialogs> messageBoxDialogs();

}  // namespace splicor
