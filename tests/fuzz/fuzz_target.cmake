# The fuzzer links just the EXIF reader and Qt Core. Needs OW_ROOT.
add_executable(fuzz_exif ${OW_ROOT}/tests/fuzz/fuzz_exif.cpp ${OW_ROOT}/icons/Kw_Exif.cpp
               ${OW_ROOT}/icons/Kw_ExifTags.cpp ${OW_ROOT}/util/readfile.cpp)
target_include_directories(fuzz_exif PRIVATE ${OW_ROOT})
target_compile_definitions(fuzz_exif PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_CAST_FROM_BYTEARRAY QT_NO_KEYWORDS)
target_compile_options(fuzz_exif PRIVATE -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
                       -fno-sanitize-recover=undefined)
target_link_options(fuzz_exif PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_exif PRIVATE Qt6::Core)
