# Installing the program as a Linux desktop program, and the licence notices
# of the About box. `cmake --install build --prefix P` lays out:
#   P/bin/korvane_ruro
#   P/share/applications/korvane-ruro.desktop      opens ".krvc" files (%F)
#   P/share/mime/packages/korvane-ruro.xml         the MIME type, glob "*.krvc"
#   P/share/icons/hicolor/256x256/apps/korvane-ruro.png   the window icon
#   P/share/korvane-ruro/legal/                    the two notices
# The notices are made at build time from the licence texts the system's
# packages install; the build folder holds the same legal folder beside the
# program (build/share/korvane-ruro/legal), so the About box finds them when
# the program runs from the build folder too (app/AppPaths.cpp).
include(GNUInstallDirs)

set(KORVANE_LINUX_FILES "${CMAKE_CURRENT_SOURCE_DIR}/resources/linux")
set(KORVANE_LEGAL_SUBDIR "korvane-ruro/legal")
set(KORVANE_LEGAL_OUT "${CMAKE_BINARY_DIR}/share/${KORVANE_LEGAL_SUBDIR}")

# Licence texts as Debian installs them: the common licences of base-files
# and the copyright files of the Qt packages. Another system points these
# cache variables at its own copies.
find_file(KORVANE_LGPL21_TEXT NAMES LGPL-2.1 PATHS /usr/share/common-licenses NO_DEFAULT_PATH)
find_file(KORVANE_LGPL3_TEXT NAMES LGPL-3 PATHS /usr/share/common-licenses NO_DEFAULT_PATH)
find_file(KORVANE_QTBASE_COPYRIGHT NAMES copyright PATHS /usr/share/doc/libqt6core6 NO_DEFAULT_PATH)
find_file(KORVANE_QTSVG_COPYRIGHT NAMES copyright PATHS /usr/share/doc/libqt6svg6 NO_DEFAULT_PATH)

set(KORVANE_NOTICES)
# korvane_notice(<file name> <header text> <licence files...>)
function(korvane_notice name header)
  set(inputs ${ARGN})
  foreach(input IN LISTS inputs)
    if(NOT input OR NOT EXISTS "${input}")
      message(WARNING "Licence text for ${name} not found (${input}); the notice is left out.")
      return()
    endif()
  endforeach()
  set(output "${KORVANE_LEGAL_OUT}/${name}")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -DOUTPUT=${output} "-DHEADER=${header}" "-DINPUTS=${inputs}"
            -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/WriteNotice.cmake"
    DEPENDS ${inputs} "${CMAKE_CURRENT_SOURCE_DIR}/cmake/WriteNotice.cmake"
    COMMENT "Writing licence notice ${name}"
    VERBATIM)
  set(KORVANE_NOTICES ${KORVANE_NOTICES} "${output}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY "${KORVANE_LEGAL_OUT}")
korvane_notice(QT_OPEN_SOURCE_LICENSES.txt
  "KORVANE Ruro uses the Qt 6 libraries (Core, Gui, Widgets, OpenGL, Network, Svg, DBus) as shared libraries under the GNU Lesser General Public License version 3. The copyright notices of the Qt packages and the text of that licence follow."
  "${KORVANE_QTBASE_COPYRIGHT}" "${KORVANE_QTSVG_COPYRIGHT}" "${KORVANE_LGPL3_TEXT}")
korvane_notice(FFMPEG_COPYING.LGPLv2.1.txt
  "KORVANE Ruro loads the FFmpeg libraries libavcodec, libavformat, libavutil and libswscale as shared libraries at run time. FFmpeg is licensed under the GNU Lesser General Public License version 2.1 or later; the text of that licence follows."
  "${KORVANE_LGPL21_TEXT}")

add_custom_target(korvane_legal_notices ALL DEPENDS ${KORVANE_NOTICES})
add_dependencies(korvane_ruro korvane_legal_notices)

install(TARGETS korvane_ruro RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${KORVANE_LINUX_FILES}/korvane-ruro.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${KORVANE_LINUX_FILES}/korvane-ruro.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/mime/packages")
# The window icon (main.cpp) is compiled in at 256 pixels; the desktop gets
# the same rendering.
install(FILES "${KORVANE_ICON_OUT}/korvane_ruro_icon.png"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps"
        RENAME korvane-ruro.png)
if(KORVANE_NOTICES)
  install(FILES ${KORVANE_NOTICES} DESTINATION "${CMAKE_INSTALL_DATADIR}/${KORVANE_LEGAL_SUBDIR}")
endif()
