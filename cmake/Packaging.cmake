# The Debian package of `cpack -G DEB`: what `cmake --install` installs, below /usr, with the
# libraries it needs found by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME splicor)
set(CPACK_PACKAGE_VENDOR "Splicor")
set(CPACK_PACKAGE_CONTACT "Splicor developers <splicor@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find where to cut a movie into parts of equal size for CDs")
set(CPACK_PACKAGE_DESCRIPTION "Splicor reads how many bytes every frame of a movie takes, \
from an AVI file or a DivX two-pass log, and tells at which frames to cut it so that the parts \
have equal size and fit on CDs. It comes as a window (splicor) and a command-line program \
(splicor-cli).")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://splicor.example.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The help document opens in the desktop's browser through xdg-open.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils")

include(CPack)
