# Helpers shared by every folder.

# The platform API that the system includes.
add_library(host_api INTERFACE)
target_include_directories(host_api INTERFACE ${CMAKE_SOURCE_DIR}/host/include)

# tee_add_gtest(name SOURCES ... LIBS ...): a GoogleTest binary registered
# with CTest, each test with a time-out so that a hang fails instead of
# stalling.
function(tee_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()

# Fuzz targets, built only with -DTEE_FUZZ=ON and clang (scripts/fuzz.sh).
if(TEE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TEE_FUZZ needs clang and its libFuzzer (CC=clang CXX=clang++)")
  endif()
  add_custom_target(fuzz_targets)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/targets.txt "")
endif()
set(TEE_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

# tee_add_fuzz(name SOURCES ... [INCLUDES ...] [LIBS ...] [SEEDS folder]): a
# libFuzzer target with AddressSanitizer and UndefinedBehaviorSanitizer.
# The code under test belongs in SOURCES, so that it is compiled with
# coverage feedback; LIBS hold what it merely needs. SEEDS: a folder of seed
# inputs beside the target. The program lands in <build>/fuzz/, is listed in
# <build>/fuzz/targets.txt ("name seed-folder", "-" for none) and is built
# by the target fuzz_targets.
function(tee_add_fuzz name)
  if(NOT TEE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "SEEDS" "SOURCES;INCLUDES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE ${TEE_FUZZ_FLAGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_include_directories(${name} PRIVATE ${F_INCLUDES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzz_targets ${name})
  set(seeds "-")
  if(F_SEEDS)
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/${F_SEEDS})
  endif()
  file(APPEND ${CMAKE_BINARY_DIR}/fuzz/targets.txt "${name} ${seeds}\n")
endfunction()
