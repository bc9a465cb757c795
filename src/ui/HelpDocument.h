// Where the window finds its help document: beside the program, or in the installed doc folder.
#pragma once

#include <QString>

namespace splicor {

// programDir ends with "/". The build tree (and a portable copy) keeps "Doc/Splicor.html"
// beside the program; an installed program finds it in the doc folder relative to its own
// bin folder, so that an install into any prefix (or an unpacked package) finds its own copy.
// When neither exists the path beside the program is returned, and a click on it opens nothing.
QString helpDocumentPath(const QString& programDir);

}  // namespace splicor
