# Installation (cmake --install) and the Debian package (cpack -G DEB): the
# program in bin/, its data in share/ostrel-wendrel/, the "Open with"
# chooser in libexec/ostrel-wendrel/, a desktop entry and the icon in the
# desktop's icon theme, AppStream metadata, the manual page and the Debian
# documents (copyright, changelog). Tests, benchmarks and the other tools
# stay out.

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
    install(FILES ${PROJECT_SOURCE_DIR}/dist/org.ostrel.OstrelWendrel.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    # The icon in the theme's sizes, drawn from the scalable one (or scaled
    # from the window icon where Qt's SVG module is missing).
    if(TARGET app_icons)
        set(ow_hicolor ${PROJECT_BINARY_DIR}/hicolor)
        set(ow_icon_source ${PROJECT_SOURCE_DIR}/dist/ostrel-wendrel.svg)
        if(NOT TARGET Qt6::Svg)
            set(ow_icon_source ${PROJECT_SOURCE_DIR}/src/icons/ostrel.png)
        endif()
        add_custom_command(OUTPUT ${ow_hicolor}.stamp
            COMMAND ${CMAKE_COMMAND} -E rm -rf ${ow_hicolor}
            COMMAND app_icons ${ow_icon_source} ${ow_hicolor} ${OW_PACKAGE_NAME}
            COMMAND ${CMAKE_COMMAND} -E touch ${ow_hicolor}.stamp
            DEPENDS app_icons ${ow_icon_source}
            VERBATIM)
        add_custom_target(ow_app_icons ALL DEPENDS ${ow_hicolor}.stamp)
        install(DIRECTORY ${ow_hicolor}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
    endif()
    # The manual page and the changelog, compressed as Debian wants them
    # (no name or time stamp inside, so the same input gives the same file).
    find_program(OW_GZIP gzip)
    set(ow_doc ${CMAKE_INSTALL_DATADIR}/doc/${OW_PACKAGE_NAME})
    if(OW_GZIP)
        set(ow_dist_gz)
        foreach(pair "ostrel_wendrel.1|ostrel_wendrel.1.gz" "changelog|changelog.gz")
            string(REPLACE "|" ";" pair "${pair}")
            list(GET pair 0 from)
            list(GET pair 1 to)
            add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/dist/${to}
                COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/dist
                COMMAND ${OW_GZIP} -9nc ${PROJECT_SOURCE_DIR}/dist/${from} > ${PROJECT_BINARY_DIR}/dist/${to}
                DEPENDS ${PROJECT_SOURCE_DIR}/dist/${from}
                VERBATIM)
            list(APPEND ow_dist_gz ${PROJECT_BINARY_DIR}/dist/${to})
        endforeach()
        add_custom_target(ow_dist_docs ALL DEPENDS ${ow_dist_gz})
        install(FILES ${PROJECT_BINARY_DIR}/dist/ostrel_wendrel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
        install(FILES ${PROJECT_BINARY_DIR}/dist/changelog.gz DESTINATION ${ow_doc})
    else()
        install(FILES ${PROJECT_SOURCE_DIR}/dist/ostrel_wendrel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
        install(FILES ${PROJECT_SOURCE_DIR}/dist/changelog DESTINATION ${ow_doc})
    endif()
    install(FILES ${PROJECT_SOURCE_DIR}/dist/copyright DESTINATION ${ow_doc})
endif()

set(CPACK_PACKAGE_NAME ${OW_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Ostrel")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two-panel file manager")
# One text (a list would be joined with ";" at the start of the lines); the
# summary above is its first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Two panels browse the file system side by side; the selection in one
panel is copied, moved, linked, packed or unpacked into the folder the
other panel shows, as jobs that run the system's command-line tools.")
set(CPACK_PACKAGE_DESCRIPTION "Two panels browse the file system side by side; the selection in one panel is copied, moved, linked, packed or unpacked into the folder the other panel shows, as jobs that run the system's command-line tools.")
set(OW_PACKAGE_CONTACT "Ostrel <packages@ostrel.invalid>" CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGE_CONTACT ${OW_PACKAGE_CONTACT})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The Qt and C++ libraries come from dpkg-shlibdeps; the tools the file
# operations start, the opener and the picture formats beyond Qt's own are
# named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The essential tools carry the versions the file operations were made with
# (as Debian 12 has them).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "coreutils (>= 9.1), tar (>= 1.34), gzip (>= 1.12), bzip2, zip, unzip, p7zip-full, xdg-utils, qt6-image-formats-plugins")
include(CPack)
