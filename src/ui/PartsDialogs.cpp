// The message boxes and the folder dialog of "Write parts…".
#include "ui/PartsDialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>

namespace splicor {

void PartsDialogs::stepStarting(QProgressDialog&) {}

namespace {

class MessageBoxDialogs : public PartsDialogs {
public:
    bool ask(QWidget* parent, Question question, const QString& title,
             const QString& text) override {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
        if (question == Question::WritePlan) {
            box.setDefaultButton(box.addButton(QStringLiteral("Write…"), QMessageBox::AcceptRole));
            box.addButton(QMessageBox::Cancel);
        } else {
            box.addButton(QMessageBox::Yes);
            box.setDefaultButton(box.addButton(QMessageBox::No));
        }
        box.exec();
        const QMessageBox::ButtonRole role = box.buttonRole(box.clickedButton());
        return role == QMessageBox::AcceptRole || role == QMessageBox::YesRole;
    }

    QString chooseFolder(QWidget* parent, const QString& start) override {
        return QFileDialog::getExistingDirectory(parent, QStringLiteral("Write the parts into"),
                                                 start);
    }

    void tell(QWidget* parent, const QString& title, const QString& text, bool warning) override {
        QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, title, text,
                        QMessageBox::Ok, parent);
        box.exec();
    }
};

}  // namespace

std::unique_ptr<PartsDialogs> messageBoxDialogs() { return std::make_unique<MessageBoxDialogs>(); }

}  // namespace splicor
