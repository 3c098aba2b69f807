# SPDX-License-Identifier: GPL-3.0-or-later
# The installed viewer and its Debian package.
#
# `cmake --install` puts under the GNU install folders: the program, its
# on-disk data folder (the map page and its script library, share/odrview),
# the desktop entry, the .odr MIME type, the icons (48, 64, 128 pixels and
# scalable), the manual page and the package's copyright and changelog. The
# texts, the property list and the button pictures are compiled into the
# program. Tests, benchmarks and the recording tools are not installed.
#
# `cpack -G DEB` (scripts/package) makes the Debian package; its maintainer
# scripts refresh the desktop and MIME caches after install and removal.
if(NOT TARGET odrview)
  return()
endif()
include(GNUInstallDirs)

# The program finds its data folder at <program folder>/../share/odrview.
file(RELATIVE_PATH _odr_data_rel "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_DATADIR}/odrview")
if(NOT _odr_data_rel STREQUAL "../share/odrview")
  message(WARNING "odrview looks for its data in <bindir>/../share/odrview, but "
                  "BINDIR=${CMAKE_INSTALL_BINDIR} and DATADIR=${CMAKE_INSTALL_DATADIR} put it at ${_odr_data_rel}")
endif()

set(_odr_res ${PROJECT_SOURCE_DIR}/resources)

install(TARGETS odrview RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Whatever the build copied into its data folder, as it is.
install(DIRECTORY ${CMAKE_BINARY_DIR}/share/odrview/ DESTINATION ${CMAKE_INSTALL_DATADIR}/odrview)

install(FILES ${_odr_res}/odrview.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_odr_res}/odrview-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME odrview.xml)
foreach(_size 48 64 128)
  if(_size EQUAL 64)
    set(_png ${_odr_res}/images/odrview.png)
  else()
    set(_png ${_odr_res}/images/odrview-${_size}.png)
  endif()
  install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps RENAME odrview.png)
endforeach()
install(FILES ${_odr_res}/images/odrview.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Package documents: copyright as it is; the changelog and the manual page
# compressed the Debian way (gzip -9, no name or time stamp).
set(_odr_changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
set(_odr_manpage_gz ${CMAKE_BINARY_DIR}/packaging/odrview.1.gz)
foreach(_pair "${_odr_res}/packaging/changelog|${_odr_changelog_gz}" "${_odr_res}/odrview.1|${_odr_manpage_gz}")
  string(REPLACE "|" ";" _pair "${_pair}")
  list(GET _pair 0 _src)
  list(GET _pair 1 _gz)
  add_custom_command(
    OUTPUT ${_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND gzip -9 -n -c ${_src} > ${_gz}
    DEPENDS ${_src}
    VERBATIM)
endforeach()
add_custom_target(odrview_package_docs ALL DEPENDS ${_odr_changelog_gz} ${_odr_manpage_gz})
install(FILES ${_odr_res}/packaging/copyright ${_odr_changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${_odr_manpage_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# ------------------------------------------------------------ Debian package
# ODR_LEAFLET_COPIED: the build copies Leaflet into its data folder (installed
# with it); OFF when the data folder only points at Debian's copy.
option(ODR_LEAFLET_COPIED "The data folder holds its own copy of Leaflet" ON)
# The project's own address under the reserved .invalid domain until a real one exists.
set(ODR_PACKAGE_MAINTAINER "odrview maintainers <odrview-maintainers@odrview.invalid>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME odrview)
set(CPACK_PACKAGE_VENDOR "odrview maintainers")
# GPL-3.0-or-later; the package's copyright file says so for every file but Leaflet's (BSD-2-Clause).
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ODR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer for dash camera recordings")
set(CPACK_PACKAGE_DESCRIPTION
    "odrview lists every event of the .odr recordings on a car dash camera's\nSD card and plays them: one or both cameras, sound and the car's position\non a map. It also edits the camera's settings and looks for firmware\nupdates.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, not linked: the window system plugins, the sound
# server's client library, Qt's own translations (its file choosers in
# Korean), and Debian's Leaflet when it is not copied.
set(_odr_deps "qt6-qpa-plugins, libpulse0, qt6-translations-l10n")
if(NOT ODR_LEAFLET_COPIED)
  string(APPEND _odr_deps ", libjs-leaflet")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_odr_deps}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, libgl1-mesa-dri")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_odr_res}/packaging/postinst;${_odr_res}/packaging/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
