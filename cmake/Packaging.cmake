# Install layout beyond the two programs (which the root CMakeLists installs to
# bin/), and the Debian package built from it with CPack.
#
#   DESTDIR=/tmp/x cmake --install build --prefix /usr   a staged install
#   (cd build && cpack -G DEB)                            tolvane_<version>_<arch>.deb
#
# Everything here lands under share/: the desktop entry, the icon in the
# hicolor theme and the two man pages, compressed as Debian keeps them.

include(GNUInstallDirs)

# The systemd user unit of the program without a window, where systemd keeps
# the units of packages (not LIBDIR, which is multiarch on Debian).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/tolvane.service DESTINATION lib/systemd/user)

# Desktop entry. The source file is the one desktop-file-validate checks.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/tolvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# What software centres read: the AppStream metainfo, named after its id.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/org.tolvane.tolvane.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The icon in the hicolor theme at every size the resource generator draws
# (res/icons/hicolor/NxN/apps/tolvane.png, already in the theme's layout).
# Each folder is named after its picture's size, which scripts/package-check
# reads back from the PNG header.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/res/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
        FILES_MATCHING PATTERN "*.png")

# Man pages and the package's changelog, gzipped with -9n so that the
# package's bytes do not depend on when it was built.
find_program(GZIP_PROGRAM gzip)
set(TOLVANE_MAN_PAGES tolvane.1 tolvane-modemsim.1)
set(TOLVANE_MAN_OUTPUTS)
foreach(page ${TOLVANE_MAN_PAGES})
  set(src ${CMAKE_SOURCE_DIR}/man/${page})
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

# The licence, machine-readable, and the package's changelog, where Debian
# keeps them (share/doc/tolvane). The package is native (its version has no
# Debian revision), so the changelog is changelog.gz.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(GZIP_PROGRAM)
  set(TOLVANE_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  add_custom_command(OUTPUT ${TOLVANE_CHANGELOG_GZ}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
                     COMMAND ${GZIP_PROGRAM} -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${TOLVANE_CHANGELOG_GZ}
                     DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
                     COMMENT "Compressing the package changelog"
                     VERBATIM)
  add_custom_target(tolvane_changelog ALL DEPENDS ${TOLVANE_CHANGELOG_GZ})
  install(FILES ${TOLVANE_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# A stripped install (cmake --install --strip, and CPack with
# CPACK_STRIP_FILES) strips as Debian's own packaging does: besides the
# symbols, the .comment and .note sections that only say how the binary was
# built.
find_program(TOLVANE_STRIP_PROGRAM NAMES ${CMAKE_STRIP} strip)
if(TOLVANE_STRIP_PROGRAM)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program ${CMAKE_INSTALL_BINDIR}/tolvane ${CMAKE_INSTALL_BINDIR}/tolvane-modemsim
                      ${CMAKE_INSTALL_LIBEXECDIR}/tolvane/tolvane-headless
                      ${CMAKE_INSTALL_LIBEXECDIR}/tolvane/tolvane-window.so)
        set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${program}\")
        if(EXISTS \"\${installed}\")
          execute_process(COMMAND \"${TOLVANE_STRIP_PROGRAM}\" --remove-section=.comment --remove-section=.note
                                  --strip-unneeded \"\${installed}\" RESULT_VARIABLE rc)
          if(NOT rc EQUAL 0)
            message(FATAL_ERROR \"strip failed on \${installed}\")
          endif()
        endif()
      endforeach()
    endif()")
endif()

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tolvane developers")
set(CPACK_PACKAGE_CONTACT "The Tolvane developers <maintainers@tolvane.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Caller ID call monitor and pager dialer for one telephone line")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Tolvane developers <maintainers@tolvane.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tolvane.org/")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps turns the programs' shared libraries into the Debian Qt 6
# runtime packages (libqt6widgets6, libcanberra0, ...). Qt loads its platform
# plugins (xcb) at run time, which shlibdeps cannot see; Wayland's is wanted
# on a Wayland desktop, and the sound theme has the call sound.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libmosquitto1 is loaded when MQTT starts and libcanberra0 at the first
# sound, so shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libmosquitto1, libcanberra0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, sound-theme-freedesktop")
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

With --headless it runs without a window or display, as a systemd user
service (the package installs the unit), and writes what the window would
show to the journal. A command of the user's own can be run for every call.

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
  # The package itself, built and checked by lintian (no root needed; the
  # install round trip of --full is not for a test run). Only a build of the
  # whole program, with the release flags, is a package.
  if(TOLVANE_BUILD_GUI AND NOT TOLVANE_SANITIZE)
    add_test(NAME package_lintian
             COMMAND ${CMAKE_SOURCE_DIR}/scripts/package-check --build-dir ${CMAKE_BINARY_DIR} --lint)
    set_tests_properties(package_lintian PROPERTIES TIMEOUT 300)
  endif()
endif()

# The icons, bitmaps and sound in res/ are what the resource generator draws,
# byte for byte, so that every build and package holds the same pictures.
find_program(TOLVANE_PYTHON3 python3)
if(TOLVANE_BUILD_TESTS AND TOLVANE_PYTHON3)
  add_test(NAME resources_reproducible
           COMMAND ${TOLVANE_PYTHON3} ${CMAKE_SOURCE_DIR}/tools/makeres/make_resources.py --check
                   ${CMAKE_SOURCE_DIR}/res)
  set_tests_properties(resources_reproducible PROPERTIES TIMEOUT 600)
endif()
