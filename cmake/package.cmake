# The Debian package: `cpack -G DEB` in a build folder (scripts/package.sh does it all).
set(CPACK_PACKAGE_NAME "quillmere-desktop")
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop shell for the Quillmere customer messaging dashboard")
set(CPACK_PACKAGE_DESCRIPTION "Quillmere keeps the customer messaging dashboard in a window of its own:\n\
desktop notifications that open the right conversation, a tray icon and a\n\
launcher badge that show who is waiting, keyboard shortcuts, quillmere://\n\
links, downloads and printing.")
set(CPACK_PACKAGE_CONTACT "Orvane <desktop@quillmere.com>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quillmere.com")
# Dependencies from the libraries the executable links (the engine's helper process included);
# the sound library is loaded on demand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# qt6-wayland lets the shell be a Wayland client rather than an X11 one under XWayland.
# p11-kit-modules lets the page trust the system's certificate store (a company's authority).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcanberra0, xdg-utils, qt6-wayland, p11-kit-modules")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
