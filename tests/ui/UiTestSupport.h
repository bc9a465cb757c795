// Helpers of the window tests: a window without settings file, tiny input files, waiting
// for a job, and answering the message box a job shows.
#pragma once

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <vector>
#include <string>
#include <vector>

#include "SampleLog.h"
#include "ui/FormMain.h"

namespace splicor::testing {

// A window whose program directory is a fresh empty one, so no settings file is read.
class WindowFixture {
public:
    std::unique_ptr<TFormMain> open(QStringList arguments = {}) {
        arguments.prepend(QStringLiteral("splicor"));
        return std::make_unique<TFormMain>(arguments, m_dir.path() + QLatin1Char('/'));
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    QString write(const QString& name, const std::string& bytes) const {
        QFile file(path(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return file.fileName();
    }

    // A valid log of `frames` frames of `bits` bits each.
    QString writeLog(const QString& name, int frames, int64_t bits) const {
        return write(name, samples::encoderLog(std::vector<int64_t>(frames, bits)));
    }

    // An AVI as small as the readers allow: the 144-byte header (frame duration at 32,
    // frame count at 140), "auds" when asked, then one "00dc" chunk per frame.
    QString writeTinyAvi(const QString& name, uint32_t microsPerFrame, uint32_t frames, bool audio,
                         uint32_t chunkBytes = 1000, bool index = false) const {
        std::string bytes(144, '\0');
        bytes.replace(0, 4, "RIFF");
        bytes.replace(8, 8, "AVI LIST");
        auto put32 = [&bytes](size_t at, uint32_t value) {
            for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
        };
        put32(32, microsPerFrame);
        put32(140, frames);
        if (audio) bytes += "strhauds";
        std::vector<uint32_t> chunks;
        for (uint32_t i = 0; i < frames; ++i) {
            chunks.push_back(static_cast<uint32_t>(bytes.size()));
            bytes += "00dc";
            std::string size(4, '\0');
            for (int b = 0; b < 4; ++b) size[b] = static_cast<char>(chunkBytes >> (8 * b));
            bytes += size + std::string(chunkBytes, '\x11');
        }
        if (index) {  // an idx1 behind the chunks, which the chunk scan meets and takes
            const size_t at = bytes.size();
            bytes += "idx1" + std::string(4, '\0');
            put32(at + 4, frames * 16);
            for (uint32_t chunk : chunks) {
                const size_t record = bytes.size();
                bytes += "00dc" + std::string(12, '\0');
                put32(record + 8, chunk);
                put32(record + 12, chunkBytes);
            }
        }
        return write(name, bytes);
    }

private:
    QTemporaryDir m_dir;
};

inline bool jobRunning(const TFormMain& form) { return !form.ProgressBarFileOpen->isHidden(); }

// The title and text of the next message box, which is answered with OK.
struct AnsweredBox {
    QString title;
    QString text;
    bool seen = false;
};

inline std::shared_ptr<AnsweredBox> answerNextMessageBox() {
    auto answered = std::make_shared<AnsweredBox>();
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [answered, poll] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        answered->title = box->windowTitle();
        answered->text = box->text();
        answered->seen = true;
        box->button(QMessageBox::Ok)->click();
        poll->stop();
        poll->deleteLater();
    });
    poll->start();
    return answered;
}

}  // namespace splicor::testing

// Waits until the job has ended and its completion step has run.
#define WAIT_FOR_JOB(form) QTRY_VERIFY_WITH_TIMEOUT(!splicor::testing::jobRunning(form), 30000)
