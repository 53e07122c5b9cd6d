# SPDX-License-Identifier: MIT
# Installing and packaging: where each file goes on a desktop, and the Debian package built
# from that install tree. `cmake --install <build>` installs under CMAKE_INSTALL_PREFIX;
# `cpack -G DEB` in the build folder packages the same tree under /usr.

include(GNUInstallDirs)

# The AppStream id, also the desktop entry's name, so software centres tie the two together.
set(KVELTA_APP_ID io.github.kvelta.Kvelta)

# The program reports the project's version (`kvelta --version`) and names its desktop entry.
target_compile_definitions(kvelta PRIVATE KVELTA_VERSION="${PROJECT_VERSION}"
                                          KVELTA_APP_ID="${KVELTA_APP_ID}")
set(KVELTA_HOMEPAGE "https://github.com/kvelta/kvelta")
set(KVELTA_SCREENSHOT_URL "https://raw.githubusercontent.com/kvelta/kvelta/main/docs/kvelta.png")
set(KVELTA_MAINTAINER "The Kvelta developers <kvelta@users.noreply.github.com>")
set(KVELTA_DEB_RELEASE 1)
set(KVELTA_DEB_VERSION "${PROJECT_VERSION}-${KVELTA_DEB_RELEASE}")

set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(staged ${PROJECT_BINARY_DIR}/packaging)

install(TARGETS kvelta RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The simulator goes in under a name that says whose indicator it plays.
if(TARGET indicator-sim)
    install(PROGRAMS $<TARGET_FILE:indicator-sim> DESTINATION ${CMAKE_INSTALL_BINDIR}
            RENAME kvelta-indicator-sim)
    # install(PROGRAMS) is not stripped with the targets; a package ships no symbol tables.
    install(CODE "set(KVELTA_STRIP \"${CMAKE_STRIP}\")")
    install(CODE [[
        if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND "${KVELTA_STRIP}"
                "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/kvelta-indicator-sim"
                COMMAND_ERROR_IS_FATAL ANY)
        endif()
    ]])
endif()

install(FILES ${packaging}/${KVELTA_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

foreach(size 16 22 24 32 48 64)
    install(FILES ${PROJECT_SOURCE_DIR}/app/icons/kvelta-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME kvelta.png)
endforeach()

configure_file(${packaging}/${KVELTA_APP_ID}.metainfo.xml.in
               ${staged}/${KVELTA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${staged}/${KVELTA_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Manual pages and the package's documents go in compressed, as Debian policy asks; -n keeps
# the archive free of a time stamp, so the same tree gives the same package.
set(gzipped)
foreach(page kvelta.1 kvelta-indicator-sim.1 kvelta.ru.1)
    list(APPEND gzipped ${packaging}/${page}=${staged}/${page}.gz)
endforeach()
configure_file(${packaging}/changelog.Debian.in ${staged}/changelog.Debian @ONLY)
list(APPEND gzipped ${staged}/changelog.Debian=${staged}/changelog.Debian.gz)
foreach(pair IN LISTS gzipped)
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 from)
    list(GET pair 1 to)
    execute_process(COMMAND gzip -9nc ${from} OUTPUT_FILE ${to} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${staged}/kvelta.1.gz ${staged}/kvelta-indicator-sim.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${staged}/kvelta.ru.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/ru/man1
        RENAME kvelta.1.gz)
install(FILES ${packaging}/copyright ${staged}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kvelta)
# An example, not a rule in force: it names one make of adapter, which the user puts his own in.
install(FILES ${packaging}/70-kvelta-indicator.rules
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kvelta/examples)
# The package is not meant for Debian's archive, so its first changelog entry closes no
# intent-to-package bug.
install(FILES ${packaging}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME kvelta)

# The systemd user unit names the program by its installed path, known only when installing:
# `cmake --install --prefix`, and CPack's own prefix, may differ from the configured one.
install(CODE "set(KVELTA_UNIT_TEMPLATE \"${packaging}/kvelta.service.in\")")
install(CODE [[
    set(KVELTA_BINDIR "${CMAKE_INSTALL_PREFIX}/bin")
    set(unit "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/user/kvelta.service")
    message(STATUS "Installing: ${unit}")
    configure_file("${KVELTA_UNIT_TEMPLATE}" "${unit}" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit}")
]])

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvelta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KVELTA_MAINTAINER}")
# Staged through DESTDIR, so install scripts see the package's own prefix and the unit names
# /usr/bin/kvelta rather than the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KVELTA_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KVELTA_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's font: a metric-compatible Tahoma with Cyrillic, which the layout is made for.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wine")
# Qt's Wayland platform, for a session that has no X display at all; Qt's own texts (the port
# field's context menu, the boxes' buttons) in the user's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "processor and memory load in a small window and on a serial indicator
Kvelta samples twice a second how busy the processors are and how much
physical memory is in use, shows it in one small window (two load bars and
a memory line) and drives an external three-line indicator device over a
serial port (9600 baud, 8N1, send only). Minimized, it lives in the
notification area (XEmbed trays and StatusNotifierItem hosts alike).
.
A systemd user unit runs it without a desktop, to keep the indicator going
on a headless machine. kvelta-indicator-sim plays the indicator on a
pseudo-terminal, so Kvelta can be tried without the device.")
include(CPack)
