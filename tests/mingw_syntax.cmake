# Every library source compiled as Windows code (syntax only) by the MinGW
# cross compiler, where the real Windows build (windows.cmake) cannot run
# for want of the Qt kit; skipped without MinGW.
include(${CMAKE_CURRENT_LIST_DIR}/windows.cmake)
if(OW_WINDOWS_BUILD)
    return()
endif()
set(ow_qt_includes)
foreach(lib Qt6::Core Qt6::Gui Qt6::Widgets)
    get_target_property(inc ${lib} INTERFACE_INCLUDE_DIRECTORIES)
    list(APPEND ow_qt_includes ${inc})
endforeach()
list(REMOVE_DUPLICATES ow_qt_includes)
list(FILTER ow_qt_includes EXCLUDE REGEX "mkspecs")
add_test(NAME mingw_syntax
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/win32/syntax_check.sh ${PROJECT_SOURCE_DIR}
        ${PROJECT_BINARY_DIR}/ostrel_core_autogen/include ${PROJECT_VERSION} ${ow_qt_includes})
set_tests_properties(mingw_syntax PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
