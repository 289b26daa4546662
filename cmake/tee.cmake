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
