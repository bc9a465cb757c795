// TWinXP: the marker for the themed look of the window's controls. Qt draws them in the
// platform's style by itself, so the marker does nothing at run time.
#pragma once

#include <QObject>

namespace splicor {

class TWinXP : public QObject {
    Q_OBJECT

public:
    // Throws std::runtime_error unless owner is a window ("form") without another TWinXP.
    explicit TWinXP(QObject* owner);
};

}  // namespace splicor
