// TFileDrop: turns files dropped onto one control into a list of full path names and an event.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

namespace splicor {

class TFileDrop : public QObject {
    Q_OBJECT

public:
    explicit TFileDrop(QObject* owner);
    ~TFileDrop() override;

    const QStringList& Files() const { return m_files; }
    // The same names in the system's bytes, which need not be UTF-8 (Files shows them as
    // well as it can).
    const QList<QByteArray>& NativeFiles() const { return m_nativeFiles; }
    int FileCount() const { return m_fileCount; }

    bool EnableDrop() const { return m_enableDrop; }
    // Without a drop control the call does nothing and the value is not kept.
    void SetEnableDrop(bool value);

    QWidget* DropControl() const { return m_dropControl; }
    void SetDropControl(QWidget* control);

    // Raised after Files and FileCount have been filled.
    std::function<void(TFileDrop* sender)> OnDrop;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void releaseControl();

    QStringList m_files;
    QList<QByteArray> m_nativeFiles;
    int m_fileCount = 0;
    bool m_enableDrop = false;
    QPointer<QWidget> m_dropControl;
};

}  // namespace splicor
