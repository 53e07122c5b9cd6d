# SPDX-License-Identifier: MIT
# The Windows install tree: kvelta.exe with everything it needs beside it, laid out as Qt's
# deployment tool lays it out (Qt's libraries beside the program, the platform plugin under
# platforms/), plus the compiler's runtime libraries. `cmake --install` stages it; scripts/windows
# packs the portable zip and the installer from that stage.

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
