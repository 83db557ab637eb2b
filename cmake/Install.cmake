# Installation (cmake --install) and the Debian package (cpack -G DEB): the
# program in bin/, its data in share/ostrel-wendrel/, the "Open with"
# chooser in libexec/ostrel-wendrel/, a desktop entry and the icon in the
# desktop's icon theme. Tests, benchmarks and the other tools stay out.

install(TARGETS ostrel_wendrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The data files keep their folders below src/: src/icons/x -> icons/x.
foreach(f IN LISTS OW_DATA_FILES)
    get_filename_component(sub ${f} DIRECTORY)
    string(REGEX REPLACE "^src/?" "" sub "${sub}")
    install(FILES ${PROJECT_SOURCE_DIR}/${f} DESTINATION ${OW_INSTALL_DATADIR}/${sub})
endforeach()

if(TARGET kw_openwith)
    install(TARGETS kw_openwith RUNTIME DESTINATION ${OW_INSTALL_LIBEXECDIR})
endif()

if(NOT WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/dist/ostrel-wendrel.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    # The window icon in the theme sizes it can give.
    if(TARGET app_icons)
        set(ow_hicolor ${PROJECT_BINARY_DIR}/hicolor)
        add_custom_command(OUTPUT ${ow_hicolor}.stamp
            COMMAND ${CMAKE_COMMAND} -E rm -rf ${ow_hicolor}
            COMMAND app_icons ${PROJECT_SOURCE_DIR}/src/icons/ostrel.png ${ow_hicolor} ${OW_PACKAGE_NAME}
            COMMAND ${CMAKE_COMMAND} -E touch ${ow_hicolor}.stamp
            DEPENDS app_icons ${PROJECT_SOURCE_DIR}/src/icons/ostrel.png
            VERBATIM)
        add_custom_target(ow_app_icons ALL DEPENDS ${ow_hicolor}.stamp)
        install(DIRECTORY ${ow_hicolor}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
    endif()
endif()

set(CPACK_PACKAGE_NAME ${OW_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Ostrel")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two-panel file manager")
set(CPACK_PACKAGE_DESCRIPTION
    "Two panels browse the file system side by side; the selection in one\n"
    "panel is copied, moved, linked, packed or unpacked into the folder the\n"
    "other panel shows, as jobs that run the system's command-line tools.")
set(OW_PACKAGE_CONTACT "Ostrel <packages@ostrel.invalid>" CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGE_CONTACT ${OW_PACKAGE_CONTACT})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The Qt and C++ libraries come from dpkg-shlibdeps; the tools the file
# operations start, the opener and the picture formats beyond Qt's own are
# named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "coreutils, tar, gzip, bzip2, zip, unzip, p7zip-full, xdg-utils, qt6-image-formats-plugins")
include(CPack)
