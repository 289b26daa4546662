# Checks that the system reaches the platform only through host/include:
# no source file under l4/pkg (tests excepted, see below) is compiled with an
# include path into host/ other than host/include.
#
# Test folders may boot a machine on purpose; they say so by living under a
# tests/, fuzz/ or bench/ folder of their package (a test target that builds
# system sources is skipped by its build folder). Runs over the build's
# compile_commands.json:
#   cmake -DSOURCE_DIR=<top> -DBUILD_DIR=<build> -P check_include_paths.cmake
if(NOT EXISTS "${BUILD_DIR}/compile_commands.json")
  message(FATAL_ERROR "no compile_commands.json in ${BUILD_DIR}")
endif()
file(READ "${BUILD_DIR}/compile_commands.json" _db)
string(JSON _n LENGTH "${_db}")
math(EXPR _last "${_n} - 1")
set(_bad "")
set(_checked 0)
foreach(i RANGE ${_last})
  string(JSON _file GET "${_db}" ${i} file)
  string(FIND "${_file}" "${SOURCE_DIR}/l4/pkg/" _at)
  if(NOT _at EQUAL 0)
    continue()
  endif()
  string(JSON _dir GET "${_db}" ${i} directory)
  if(_file MATCHES "/(tests|fuzz|bench)/" OR _dir MATCHES "/(tests|fuzz|bench)(/|$)")
    continue()
  endif()
  math(EXPR _checked "${_checked} + 1")
  string(JSON _cmd GET "${_db}" ${i} command)
  string(REGEX MATCHALL "-(I|isystem )[^ ]+" _incs "${_cmd}")
  foreach(inc IN LISTS _incs)
    string(REGEX REPLACE "^-(I|isystem )" "" _dir "${inc}")
    file(REAL_PATH "${_dir}" _dir)
    string(FIND "${_dir}" "${SOURCE_DIR}/host/" _h)
    if(_h EQUAL 0 AND NOT _dir STREQUAL "${SOURCE_DIR}/host/include")
      list(APPEND _bad "${_file}: ${_dir}")
    endif()
  endforeach()
endforeach()
if(_bad)
  list(REMOVE_DUPLICATES _bad)
  string(REPLACE ";" "\n  " _text "${_bad}")
  message(FATAL_ERROR "system sources with an include path into host/ beyond host/include:\n  ${_text}")
endif()
message(STATUS "${_checked} system sources reach the platform only through host/include")
