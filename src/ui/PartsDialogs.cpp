// The write box, message boxes and the folder of "Write parts…" as the user sees them.
#include "ui/PartsDialogs.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QUrl>

#include "ui/PartsBox.h"

namespace splicor {

// The base does nothing, so an implementation that does not override it lets each progress dialog
// show itself on its own timing.
void PartsDialogs::stepStarting(QProgressDialog&) {}

namespace {

// Each box is a modal QMessageBox run with exec(), so each call blocks until the user closes it.
class MessageBoxDialogs : public PartsDialogs {
public:
    bool runWriteBox(PartsBox& box) override { return box.exec() == QDialog::Accepted; }

    bool askReplace(QWidget* parent, const QString& title, const QString& text) override {
        // No is the default here, so pressing Enter keeps the parts already there. Making a
        // missing folder below defaults to Yes instead.
        return ask(parent, title, text, QMessageBox::No);
    }

    bool askMakeFolder(QWidget* parent, const QString& title, const QString& text) override {
        return ask(parent, title, text, QMessageBox::Yes);
    }

    void tell(QWidget* parent, const QString& title, const QString& text, bool warning) override {
        QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, title, text,
                        QMessageBox::Ok, parent);
        box.exec();
    }

    void reportWritten(QWidget* parent, const QString& title, const QString& text,
                       const QString& folder) override {
        QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
        // ActionRole adds the button beside Ok without making it an answer, so after exec() only
        // clickedButton() tells the two apart.
        QPushButton* open = box.addButton(QStringLiteral("&Open Folder"), QMessageBox::ActionRole);
        box.setDefaultButton(QMessageBox::Ok);
        box.exec();
        // Only a click on Open Folder tries to open it. When openUrl returns false, a warning
        // follows through tell().
        if (box.clickedButton() == open && !QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
            tell(parent, title,
                 QStringLiteral("The folder\n%1\ncould not be opened: no file manager took it.")
                     .arg(folder),
                 true);
    }

private:
    static bool ask(QWidget* parent, const QString& title, const QString& text,
                    QMessageBox::StandardButton byDefault) {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                        parent);
        box.setDefaultButton(byDefault);
        box.exec();
        // Comparing the clicked button's role means any way of closing the box other than Yes
        // returns false.
        return box.buttonRole(box.clickedButton()) == QMessageBox::YesRole;
    }
};

}  // namespace

// The caller owns the returned dialogs. Tests pass their own PartsDialogs in its place.
std::unique_ptr<PartsDialogs> messageBoxDialogs() { return std::make_unique<MessageBoxDialogs>(); }

}  // namespace splicor
