# SPDX-License-Identifier: MIT
# The Windows install tree: kvelta.exe with everything it needs beside it, laid out as Qt's
# deployment tool lays it out (Qt's libraries beside the program, the platform plugin under
# platforms/, Qt's own translations under translations/), plus the compiler's runtime libraries.
# `cmake --install` stages it; scripts/windows packs the portable zip and the installer from that
# stage.

target_compile_definitions(kvelta PRIVATE KVELTA_VERSION="${PROJECT_VERSION}"
                                          KVELTA_APP_ID="kvelta")

install(TARGETS kvelta RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

set(qt_prefix ${QT6_INSTALL_PREFIX})
foreach(module Core Gui Widgets Network)
    install(FILES ${qt_prefix}/bin/Qt6${module}.dll DESTINATION .)
endforeach()
# The window system's plugin; the look is drawn by the program's own style over Fusion, which
# is part of Qt's widgets, and PNG, the icons' format, is built into Qt's GUI library.
install(FILES ${qt_prefix}/plugins/platforms/qwindows.dll DESTINATION platforms)

# Qt's own texts (a box's standard buttons, the port field's context menu) in each language
# Kvelta speaks: Russian, its own, and English, the one it carries a translation for
# (app/CMakeLists.txt). A .qm file is the same on every platform, so these are Debian's
# (qt6-translations-l10n), of the Qt release built for Windows. They go under translations/: a Qt
# whose libraries sit beside the program takes the program's folder as its prefix, so
# QLibraryInfo::TranslationsPath is that folder's translations/ with no qt.conf. The Windows test
# of these texts (tests/app/windows) lays its own folder out from this component.
set(KVELTA_QT_TRANSLATIONS_DIR /usr/share/qt6/translations
    CACHE PATH "Where the build machine keeps Qt's own translations (qtbase_<language>.qm)")
foreach(language ru en)
    set(qm ${KVELTA_QT_TRANSLATIONS_DIR}/qtbase_${language}.qm)
    if(NOT EXISTS ${qm})
        message(FATAL_ERROR "Qt's own texts in '${language}' (${qm}) are not to be found; "
                            "Debian's qt6-translations-l10n has them")
    endif()
    install(FILES ${qm} DESTINATION translations COMPONENT qt_translations)
endforeach()

# The compiler's runtime, wherever the toolchain keeps it (the compiler knows).
foreach(runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                    OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${runtime_path}" OR NOT EXISTS "${runtime_path}")
        message(FATAL_ERROR "The compiler's runtime ${runtime} is not to be found")
    endif()
    file(REAL_PATH ${runtime_path} runtime_path)
    install(FILES ${runtime_path} DESTINATION .)
endforeach()
