# Fuzz targets: every fuzz/*_fuzz.cpp defines LLVMFuzzerTestOneInput for one parser of outside
# input. With ZEPH_FUZZ (clang, `make fuzz`) each becomes a libFuzzer program fuzz_<name>; in
# every build with tests each also becomes a plain program replay_<name> that runs the inputs of
# fuzz/corpus/<name> once, as the ctest test fuzz_replay.<name>.
option(ZEPH_FUZZ "Build the libFuzzer programs (needs clang and -fsanitize=fuzzer-no-link)" OFF)

file(GLOB ZEPH_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
if(ZEPHCTL_BUILD_TESTS)
  # The replay driver, compiled once for all the replay programs.
  add_library(zeph_replay_main OBJECT ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_compile_options(zeph_replay_main PRIVATE -O0)
endif()
foreach(ZEPH_FUZZ_SOURCE ${ZEPH_FUZZ_SOURCES})
  get_filename_component(ZEPH_FUZZ_NAME ${ZEPH_FUZZ_SOURCE} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" ZEPH_FUZZ_NAME ${ZEPH_FUZZ_NAME})
  if(ZEPH_FUZZ)
    add_executable(fuzz_${ZEPH_FUZZ_NAME} ${ZEPH_FUZZ_SOURCE})
    target_include_directories(fuzz_${ZEPH_FUZZ_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(fuzz_${ZEPH_FUZZ_NAME} PRIVATE zeph_server)
    target_link_options(fuzz_${ZEPH_FUZZ_NAME} PRIVATE -fsanitize=fuzzer)
  endif()
  if(ZEPHCTL_BUILD_TESTS)
    add_executable(replay_${ZEPH_FUZZ_NAME} ${ZEPH_FUZZ_SOURCE} $<TARGET_OBJECTS:zeph_replay_main>)
    target_include_directories(replay_${ZEPH_FUZZ_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(replay_${ZEPH_FUZZ_NAME} PRIVATE zeph_server)
    # A replay runs a few inputs once, as a test: unoptimised like the tests (the library keeps
    # the build type's optimisation).
    target_compile_options(replay_${ZEPH_FUZZ_NAME} PRIVATE -O0)
    add_test(NAME fuzz_replay.${ZEPH_FUZZ_NAME}
             COMMAND replay_${ZEPH_FUZZ_NAME} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${ZEPH_FUZZ_NAME})
    set_tests_properties(fuzz_replay.${ZEPH_FUZZ_NAME} PROPERTIES TIMEOUT 300)
  endif()
endforeach()
