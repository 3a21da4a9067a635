# The Debian package: `cpack -G DEB` in a build folder packs what `cmake --install` installs
# (stripped) into kavunzip_VERSION_ARCH.deb. dpkg-shlibdeps (from dpkg-dev) works the library
# dependencies out from the binaries; what the window loads at run time without linking it is
# declared by hand below.
set(CPACK_PACKAGE_NAME kavunzip)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KavUnZip-Team")
set(KAV_PACKAGE_MAINTAINER
    "KavUnZip-Team <maintainers@users.noreply.c-seed-6ba0c617.example>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${KAV_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZIP extractor with a German-language window")
set(CPACK_PACKAGE_DESCRIPTION
    "KavUnZip unpacks ZIP archives: collect archives in its window, list one,\n"
    "pick a target directory and extract them all, with a log of every step and\n"
    "the reason of every failure. kavunzip-cli does the same on the command line,\n"
    "tests archives and reads one from a pipe.\n"
    "\n"
    "Its own engine reads stored, shrunk, reduced, imploded, deflated and\n"
    "Deflate64 entries, bzip2, LZMA, xz and zstd, ZIP64, split and damaged\n"
    "archives, entries encrypted with the traditional cipher or WinZip AES, and\n"
    "the names of DOS and Windows code pages. Nothing is written outside the\n"
    "target directory, and an entry that fails leaves no file.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(KAV_BUILD_APP)
  # Loaded by Qt, not linked: the SVG image and icon plugins for the program's icon, and the fonts
  # the windows are laid out for (Arial's and Courier New's metrics). The xcb platform plugin comes
  # with libqt6gui6. Qt's own dialog texts in the user's language are welcome, not needed.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, fonts-liberation2")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
endif()

include(CPack)
