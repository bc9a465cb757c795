// Binds TFileDrop to Qt's drag and drop through an event filter on the drop control.
#include "ui/FileDrop.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>

namespace splicor {

namespace {

bool carriesLocalFiles(const QMimeData* data) {
    if (!data || !data->hasUrls()) return false;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return true;
    return false;
}

// The file's name byte for byte: a URL carries the bytes of a name that is not UTF-8
// percent-encoded, which toLocalFile() would turn into replacement characters.
QByteArray nativeName(const QUrl& url) {
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

}  // namespace

TFileDrop::TFileDrop(QObject* owner) : QObject(owner) {}

TFileDrop::~TFileDrop() { releaseControl(); }

void TFileDrop::SetEnableDrop(bool value) {
    if (!m_dropControl) return;
    m_enableDrop = value;
    m_dropControl->setAcceptDrops(value);
}

void TFileDrop::SetDropControl(QWidget* control) {
    if (control == m_dropControl) return;
    releaseControl();
    if (!control) return;
    m_dropControl = control;
    control->installEventFilter(this);
    SetEnableDrop(true);
}

void TFileDrop::releaseControl() {
    if (!m_dropControl) return;
    SetEnableDrop(false);
    m_dropControl->removeEventFilter(this);
    m_dropControl = nullptr;
}

bool TFileDrop::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_dropControl) return QObject::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // Refusing the enter keeps the no-drop cursor and means no drop is delivered.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (m_enableDrop && carriesLocalFiles(drag->mimeData()))
                drag->acceptProposedAction();
            else
                drag->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!m_enableDrop || !carriesLocalFiles(drop->mimeData())) {
                drop->ignore();
                return true;
            }
            m_files.clear();
            m_nativeFiles.clear();
            for (const QUrl& url : drop->mimeData()->urls()) {
                if (!url.isLocalFile()) continue;
                m_nativeFiles.append(nativeName(url));
                m_files.append(QFile::decodeName(m_nativeFiles.last()));
            }
            m_fileCount = static_cast<int>(m_files.size());
            drop->acceptProposedAction();
            if (OnDrop) OnDrop(this);
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
    }
}

}  // namespace splicor
