# The Windows build of the program: made with MinGW against the Qt kit for
# Windows (tools/build-qt-mingw-kit.sh) as part of this build, in
# <build>/windows, and its test programs run under Wine by the test
# windows_suite (with the program's start-up among them). Without the kit,
# MinGW or Wine the test reports itself skipped and says how to get them.
include_guard(GLOBAL)
find_program(OW_MINGW_CXX x86_64-w64-mingw32-g++-posix)
set(ow_kit_default "$ENV{OW_QT_MINGW_KIT}")
if(NOT ow_kit_default)
    if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
        set(ow_kit_default "$ENV{XDG_CACHE_HOME}/ostrel-wendrel/qt6-mingw-6.4.2")
    else()
        set(ow_kit_default "$ENV{HOME}/.cache/ostrel-wendrel/qt6-mingw-6.4.2")
    endif()
endif()
set(OW_QT_MINGW_KIT "${ow_kit_default}" CACHE PATH "The Qt kit of the Windows build (tools/build-qt-mingw-kit.sh)")
set(ow_kit_script ${PROJECT_SOURCE_DIR}/tools/build-qt-mingw-kit.sh)
# A prebuilt copy beside the checkout is unpacked now (seconds); building
# the kit from source is left to the script.
if(NOT EXISTS ${OW_QT_MINGW_KIT}/ow-kit.txt)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env OW_QT_MINGW_KIT=${OW_QT_MINGW_KIT}
        sh ${ow_kit_script} --prebuilt-only)
endif()
find_program(OW_WINE NAMES wine wine64)
set(ow_win_missing "")
if(NOT EXISTS ${OW_QT_MINGW_KIT}/ow-kit.txt)
    set(ow_win_missing "the Qt kit for Windows is not in ${OW_QT_MINGW_KIT}: build it with tools/build-qt-mingw-kit.sh (about 35 CPU-minutes), then run cmake again")
elseif(NOT OW_MINGW_CXX)
    set(ow_win_missing "MinGW is not installed (g++-mingw-w64-x86-64-posix)")
elseif(NOT OW_WINE)
    set(ow_win_missing "Wine is not installed (wine64 and wine)")
endif()

if(ow_win_missing STREQUAL "")
    set(OW_WINDOWS_BUILD ON)
    set(ow_win_dir ${PROJECT_BINARY_DIR}/windows)
    # The host's Qt tools (moc, uic, rcc) serve the cross build.
    get_filename_component(ow_host_cmake_dir ${Qt6_DIR}/.. ABSOLUTE)
    cmake_host_system_information(RESULT ow_cores QUERY NUMBER_OF_LOGICAL_CORES)
    if(ow_cores GREATER 8)
        set(ow_cores 8)
    endif()
    add_custom_target(windows_build ALL
        COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${ow_win_dir}
            -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
            -DCMAKE_PREFIX_PATH=${OW_QT_MINGW_KIT} -DQT_HOST_PATH=${QT6_INSTALL_PREFIX}
            -DQT_HOST_PATH_CMAKE_DIR=${ow_host_cmake_dir} -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOW_BUILD_BENCH=OFF
            -DOW_WINE_PREFIX=${CMAKE_CURRENT_BINARY_DIR}/win32/wineprefix
        COMMAND ${CMAKE_COMMAND} --build ${ow_win_dir} -j ${ow_cores}
        COMMENT "Building the Windows program with MinGW against ${OW_QT_MINGW_KIT}"
        USES_TERMINAL
        VERBATIM)
    add_test(NAME windows_suite
        COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${ow_win_dir} --output-on-failure --timeout 300)
    set_tests_properties(windows_suite PROPERTIES TIMEOUT 1800 RESOURCE_LOCK win32_wineprefix)
else()
    set(OW_WINDOWS_BUILD OFF)
    message(STATUS "The Windows build is skipped: ${ow_win_missing}")
    add_test(NAME windows_suite COMMAND sh -c "echo 'SKIPPED: ${ow_win_missing}'; exit 77")
    set_tests_properties(windows_suite PROPERTIES SKIP_RETURN_CODE 77)
endif()
