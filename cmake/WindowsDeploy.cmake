# The Windows program's runtime beside it, as windeployqt gathers it: the Qt
# libraries, the platform plugins (the Windows one, and offscreen for the
# tests), the picture format plugins, the Windows style and MinGW's runtime.
# Target ow_deploy, part of every build.
get_target_property(ow_qtcore_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT ow_qtcore_dll)
    get_target_property(ow_qtcore_dll Qt6::Core LOCATION)
endif()
get_filename_component(ow_qt_bin ${ow_qtcore_dll} DIRECTORY)
get_filename_component(ow_qt_plugins ${ow_qt_bin}/../plugins ABSOLUTE)

set(ow_deploy_files)
foreach(lib Core Gui Widgets Test)
    list(APPEND ow_deploy_files "${ow_qt_bin}/Qt6${lib}.dll|.")
endforeach()
foreach(plugin platforms/qwindows platforms/qoffscreen styles/qwindowsvistastyle)
    if(EXISTS ${ow_qt_plugins}/${plugin}.dll)
        get_filename_component(sub ${plugin} DIRECTORY)
        list(APPEND ow_deploy_files "${ow_qt_plugins}/${plugin}.dll|${sub}")
    endif()
endforeach()
file(GLOB ow_imageformats ${ow_qt_plugins}/imageformats/*.dll)
foreach(f IN LISTS ow_imageformats)
    list(APPEND ow_deploy_files "${f}|imageformats")
endforeach()
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
        get_filename_component(path ${path} REALPATH)
        list(APPEND ow_deploy_files "${path}|.")
    else()
        message(WARNING "The MinGW runtime ${dll} was not found; the program will not start without it")
    endif()
endforeach()

set(ow_deployed)
foreach(entry IN LISTS ow_deploy_files)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 from)
    list(GET parts 1 sub)
    get_filename_component(name ${from} NAME)
    set(to ${PROJECT_BINARY_DIR}/${sub}/${name})
    add_custom_command(OUTPUT ${to}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/${sub}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${from} ${to}
        DEPENDS ${from}
        VERBATIM)
    list(APPEND ow_deployed ${to})
endforeach()
add_custom_target(ow_deploy ALL DEPENDS ${ow_deployed})
