# The FUSE file system that tests use as a mount that stops answering. It is
# built where libfuse3 is there; the tests that need it say why they skip
# where it is not (or where mounting is not allowed).
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND AND NOT WIN32)
    pkg_check_modules(FUSE3 QUIET IMPORTED_TARGET fuse3)
endif()
if(FUSE3_FOUND)
    add_executable(ow_stallfs ${CMAKE_CURRENT_SOURCE_DIR}/stallfs/stallfs.cpp)
    target_link_libraries(ow_stallfs PRIVATE PkgConfig::FUSE3 Threads::Threads)
    target_compile_features(ow_stallfs PRIVATE cxx_std_20)
    add_dependencies(ow_testutil ow_stallfs)
    target_compile_definitions(ow_testutil PRIVATE OW_STALLFS="$<TARGET_FILE:ow_stallfs>")
else()
    target_compile_definitions(ow_testutil PRIVATE OW_STALLFS="")
endif()
