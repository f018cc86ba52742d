# Install layout beyond the two programs (which the root CMakeLists installs to
# bin/), and the Debian package built from it with CPack.
#
#   DESTDIR=/tmp/x cmake --install build --prefix /usr   a staged install
#   (cd build && cpack -G DEB)                            tolvane_<version>_<arch>.deb
#
# Everything here lands under share/: the desktop entry, the icon in the
# hicolor theme and the two man pages, compressed as Debian keeps them.

include(GNUInstallDirs)

# Desktop entry. The source file is the one desktop-file-validate checks.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/tolvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The icon is drawn by the resource generator and may not exist in an early
# tree; without it the desktop entry still works, with the theme's fallback.
# The hicolor folder is named after the picture's size, read from the PNG's
# IHDR chunk (width and height as big-endian words at byte 16).
file(GLOB TOLVANE_ICON CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/res/images/tolvane-icon.png)
if(TOLVANE_ICON AND EXISTS ${TOLVANE_ICON})
  file(READ ${TOLVANE_ICON} TOLVANE_ICON_HEADER LIMIT 24 HEX)
  string(SUBSTRING "${TOLVANE_ICON_HEADER}" 0 16 TOLVANE_PNG_SIGNATURE)
  if(TOLVANE_PNG_SIGNATURE STREQUAL "89504e470d0a1a0a")
    string(SUBSTRING "${TOLVANE_ICON_HEADER}" 32 8 TOLVANE_ICON_W_HEX)
    string(SUBSTRING "${TOLVANE_ICON_HEADER}" 40 8 TOLVANE_ICON_H_HEX)
    math(EXPR TOLVANE_ICON_W "0x${TOLVANE_ICON_W_HEX}")
    math(EXPR TOLVANE_ICON_H "0x${TOLVANE_ICON_H_HEX}")
    install(FILES ${TOLVANE_ICON}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${TOLVANE_ICON_W}x${TOLVANE_ICON_H}/apps
            RENAME tolvane.png)
  else()
    message(WARNING "res/images/tolvane-icon.png is not a PNG file; the icon is not installed")
  endif()
endif()

# Man pages, gzipped with -n so that the package's bytes do not depend on
# when it was built.
find_program(GZIP_PROGRAM gzip)
set(TOLVANE_MAN_PAGES tolvane.1 tolvane-modemsim.1)
set(TOLVANE_MAN_OUTPUTS)
foreach(page ${TOLVANE_MAN_PAGES})
  set(src ${CMAKE_SOURCE_DIR}/man/${page})
  if(NOT EXISTS ${src})
    continue()
  endif()
  if(GZIP_PROGRAM)
    set(out ${CMAKE_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${out}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                       COMMAND ${GZIP_PROGRAM} -9 -n -c ${src} > ${out}
                       DEPENDS ${src}
                       COMMENT "Compressing man page ${page}"
                       VERBATIM)
    list(APPEND TOLVANE_MAN_OUTPUTS ${out})
  else()
    list(APPEND TOLVANE_MAN_OUTPUTS ${src})
  endif()
endforeach()
if(TOLVANE_MAN_OUTPUTS)
  add_custom_target(tolvane_man_pages ALL DEPENDS ${TOLVANE_MAN_OUTPUTS})
  install(FILES ${TOLVANE_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tolvane developers")
set(CPACK_PACKAGE_CONTACT "Tolvane developers <tolvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Caller ID call monitor and pager dialer for one telephone line")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tolvane developers <tolvane@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION comms)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps turns the programs' shared libraries into the Debian Qt 6
# runtime packages (libqt6widgets6, libqt6multimedia6, ...).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The desktop entry and icon are picked up by the triggers of
# desktop-file-utils and hicolor-icon-theme; no maintainer scripts are needed.
# The summary is the first line of the Debian description; CPack indents the
# rest and turns its empty lines into the " ." paragraph marks.
set(CPACK_PACKAGE_DESCRIPTION
    "Tolvane turns a Hayes-compatible modem with Caller ID support into a call
monitor. For every incoming call it shows a one-line report (date, time,
the caller's number and, where the telephone service delivers it, the
caller's name) in its window and appends it to a call log file.

If paging is on, it waits a set time and then dials a numeric pager through
the same modem or a second one, keying in the caller's number and optionally
the time of the call. Up to three numbers can be left unpaged, and another
program that shares the paging modem can be closed before a page and started
again afterwards.

The package also holds tolvane-modemsim, a simulated Caller ID modem on a
pseudo-terminal, for trying the program without a telephone line.")
find_program(DPKG_PROGRAM dpkg)
if(DPKG_PROGRAM)
  execute_process(COMMAND ${DPKG_PROGRAM} --print-architecture
                  OUTPUT_VARIABLE TOLVANE_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT TOLVANE_DEB_ARCH)
  set(TOLVANE_DEB_ARCH amd64)
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TOLVANE_DEB_ARCH})
set(CPACK_DEBIAN_FILE_NAME "tolvane_${PROJECT_VERSION}_${TOLVANE_DEB_ARCH}.deb")
set(CPACK_PACKAGE_FILE_NAME "tolvane_${PROJECT_VERSION}_${TOLVANE_DEB_ARCH}")
include(CPack)

# The cheap half of scripts/package-check: a staged install and its file list.
if(TOLVANE_BUILD_TESTS)
  add_test(NAME package_install_check
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/package-check --build-dir ${CMAKE_BINARY_DIR})
  set_tests_properties(package_install_check PROPERTIES TIMEOUT 300)
endif()
