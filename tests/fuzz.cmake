# Fuzzing the EXIF reader. exif_fixtures writes the test writer's files as
# seeds; the ctest test fuzz_exif runs the fuzzer for a bounded time. With
# clang as the compiler the fuzzer is built here; otherwise run_fuzz.sh
# makes its own clang build (and skips when clang or its fuzzer runtime is
# missing).
add_executable(exif_fixtures ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/write_exif_fixtures.cpp)
target_link_libraries(exif_fixtures PRIVATE ow_testutil)

set(OW_FUZZ_EXIF_BINARY "")
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(OW_ROOT ${PROJECT_SOURCE_DIR})
    include(${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_target.cmake)
    set(OW_FUZZ_EXIF_BINARY $<TARGET_FILE:fuzz_exif>)
endif()

add_test(NAME fuzz_exif
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/run_fuzz.sh
            $<TARGET_FILE:exif_fixtures> ${CMAKE_CURRENT_BINARY_DIR}/fuzz-exif 60 ${OW_FUZZ_EXIF_BINARY}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(fuzz_exif PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77)
