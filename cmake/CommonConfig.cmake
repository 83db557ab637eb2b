# One place for build strictness: every target links ow_common.
add_library(ow_common INTERFACE)
target_compile_features(ow_common INTERFACE cxx_std_20)
target_compile_definitions(ow_common INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_USE_QSTRINGBUILDER
    QT_NO_KEYWORDS
)
if(MSVC)
    target_compile_options(ow_common INTERFACE /W4 /permissive-)
    target_compile_definitions(ow_common INTERFACE NOMINMAX UNICODE _UNICODE WIN32_LEAN_AND_MEAN)
else()
    target_compile_options(ow_common INTERFACE -Wall -Wextra -Wnon-virtual-dtor)
    if(WIN32)
        target_compile_definitions(ow_common INTERFACE NOMINMAX UNICODE _UNICODE WIN32_LEAN_AND_MEAN)
    endif()
endif()

# A second build folder runs the suite under the address and undefined
# behaviour sanitizers (./build.sh test does both); undefined behaviour ends
# the program at the first report instead of scrolling past.
option(OW_SANITIZE "Build with -fsanitize=address,undefined" OFF)
if(OW_SANITIZE AND NOT MSVC)
    # -O1, as the address checker's own documentation suggests: the checks
    # are the same, and the build is quicker.
    target_compile_options(ow_common INTERFACE
        -O1 -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(ow_common INTERFACE -fsanitize=address,undefined)
endif()

# Crash reports name the functions of the executable in their call chains.
if(NOT WIN32)
    target_link_options(ow_common INTERFACE -rdynamic)
endif()
