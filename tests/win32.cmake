# The Win32 layer's own test program: built with the MinGW cross compiler
# and run under Wine. Without either the test reports itself skipped.
find_program(OW_MINGW_CXX x86_64-w64-mingw32-g++-posix)
set(ow_win32_dir ${CMAKE_CURRENT_BINARY_DIR}/win32)
if(OW_MINGW_CXX)
    set(ow_win32_flags -std=c++20 -O1 -Wall -Wextra -static -I${PROJECT_SOURCE_DIR})
    set(ow_win32_launcher)
    if(OW_CCACHE)
        set(ow_win32_launcher ${OW_CCACHE})
    endif()
    set(ow_win32_layer_sources
        ${PROJECT_SOURCE_DIR}/util/win32/win32layer.cpp
        ${PROJECT_SOURCE_DIR}/util/cmdline.cpp)
    add_custom_command(
        OUTPUT ${ow_win32_dir}/test_win32layer.exe
        COMMAND ${CMAKE_COMMAND} -E make_directory ${ow_win32_dir}
        COMMAND ${ow_win32_launcher} ${OW_MINGW_CXX} ${ow_win32_flags}
            -o ${ow_win32_dir}/test_win32layer.exe
            ${CMAKE_CURRENT_SOURCE_DIR}/win32/test_win32layer.cpp ${ow_win32_layer_sources}
            -lole32 -luuid -lshell32 -lmpr -ladvapi32 -luser32 -lgdi32
        DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/test_win32layer.cpp ${ow_win32_layer_sources}
            ${PROJECT_SOURCE_DIR}/util/win32/win32layer.h ${PROJECT_SOURCE_DIR}/util/cmdline.h
        COMMENT "Building the Win32 layer test with MinGW"
        VERBATIM)
    add_custom_command(
        OUTPUT ${ow_win32_dir}/ow_echoargs.exe
        COMMAND ${CMAKE_COMMAND} -E make_directory ${ow_win32_dir}
        COMMAND ${ow_win32_launcher} ${OW_MINGW_CXX} ${ow_win32_flags} -municode
            -o ${ow_win32_dir}/ow_echoargs.exe ${CMAKE_CURRENT_SOURCE_DIR}/win32/echoargs.cpp
        DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/echoargs.cpp
        COMMENT "Building the argument echo program with MinGW"
        VERBATIM)
    add_custom_target(win32layer_test ALL
        DEPENDS ${ow_win32_dir}/test_win32layer.exe ${ow_win32_dir}/ow_echoargs.exe)
else()
    message(STATUS "MinGW (x86_64-w64-mingw32-g++-posix) not found: the Win32 layer test is skipped")
endif()
add_test(NAME win32layer
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/win32/run_wine.sh ${ow_win32_dir} ${ow_win32_dir}/wineprefix)
# Its prefix is lent to the Windows build's tests (windows_suite): one at a time.
set_tests_properties(win32layer PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900 RESOURCE_LOCK win32_wineprefix)
