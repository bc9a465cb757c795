// The write box, message boxes and the folder of "Write parts…" as the user sees them.
#include "ui/PartsDialogs.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QUrl>

#include "ui/PartsBox.h"

namespace splicor {

void PartsDialogs::stepStarting(QProgressDialog&) {}

namespace {

class MessageBoxDialogs : public PartsDialogs {
public:
    bool runWriteBox(PartsBox& box) override { return box.exec() == QDialog::Accepted; }

    bool askReplace(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
        box.addButton(QMessageBox::Yes);
        box.setDefaultButton(box.addButton(QMessageBox::No));
        box.exec();
        return box.buttonRole(box.clickedButton()) == QMessageBox::YesRole;
    }

    void tell(QWidget* parent, const QString& title, const QString& text, bool warning) override {
        QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, title, text,
                        QMessageBox::Ok, parent);
        box.exec();
    }

    void reportWritten(QWidget* parent, const QString& title, const QString& text,
                       const QString& folder) override {
        QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
        QPushButton* open = box.addButton(QStringLiteral("&Open Folder"), QMessageBox::ActionRole);
        box.setDefaultButton(QMessageBox::Ok);
        box.exec();
        if (box.clickedButton() == open) QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    }
};

}  // namespace

std::unique_ptr<PartsDialogs> messageBoxDialogs() { return std::make_unique<MessageBoxDialogs>(); }

}  // namespace splicor
