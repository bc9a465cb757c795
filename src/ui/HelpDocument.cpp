// Where the window finds its help document: beside the program, or in the installed doc folder.
#include "ui/HelpDocument.h"

#include <QDir>
#include <QFileInfo>

#ifndef SPLICOR_DOC_FROM_BIN
#define SPLICOR_DOC_FROM_BIN "../share/doc/splicor"
#endif

namespace splicor {

QString helpDocumentPath(const QString& programDir) {
    const QString beside = programDir + QStringLiteral("Doc/Splicor.html");
    if (QFileInfo::exists(beside)) return beside;
    const QString installed = QDir::cleanPath(programDir + QStringLiteral(SPLICOR_DOC_FROM_BIN) +
                                              QStringLiteral("/Splicor.html"));
    return QFileInfo::exists(installed) ? installed : beside;
}

}  // namespace splicor
