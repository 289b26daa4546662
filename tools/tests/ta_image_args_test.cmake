# Runs every case of ta_image_args_case.cmake in its own cmake -P process
# (a FATAL_ERROR ends the process) and checks accepted cases against parts
# of the generated source and refused ones against the error message.
#   cmake -DTA_IMAGE_CMAKE=... -DCASE_SCRIPT=... -P ta_image_args_test.cmake
cmake_minimum_required(VERSION 3.20)

# <case> <ok|error> <regular expression the output must match>
set(cases
  minimal ok "\\.ta_type = 0u,.*\\.ta_id = 0x0u,.*\\.uuid = {0x00112233u, 0x4455u, 0x6677u, {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}}.*\\.log_tag = {'\\\\x74', '\\\\0'}"
  dashed_upper_uuid ok "\\.uuid = {0x00112233u, 0x4455u, 0x6677u, {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}}"
  driver_all_fields ok "\\.ta_type = 1u,.*\\.ta_id = 0x2au,.*\\.ta_flags = 0x1u,.*\\.ipc_buf_size = 0x2000u,.*\\.rpmb_size = 0x1000u,"
  tag_15 ok "'\\\\x6f', '\\\\0'}"
  u32_max ok "\\.ipc_buf_size = 0xffffffffu,.*\\.rpmb_size = 0xffffffffu,"
  type_2 error "TYPE must be 0 \\(trusted application\\) or 1 \\(secure driver\\), not '2'"
  type_minus_1 error "TYPE must be 0 \\(trusted application\\) or 1 \\(secure driver\\), not '-1'"
  type_word error "TYPE must be 0 \\(trusted application\\) or 1 \\(secure driver\\), not 'driver'"
  type_missing error "TYPE is required"
  tag_16 error "LOG_TAG 'abcdefghijklmnop' is 16 bytes long. at most 15 fit"
  tag_missing error "LOG_TAG is required"
  uuid_31_digits error "UUID '0011223344556677889900aabbccddf' is neither 32 hex digits nor 8-4-4-4-12 dashed"
  uuid_not_hex error "is neither 32 hex digits nor 8-4-4-4-12 dashed"
  uuid_dashes_misplaced error "is neither 32 hex digits nor 8-4-4-4-12 dashed"
  u32_overflow error "IPC_BUF_SIZE 4294967296 does not fit in 32 bits"
  u32_hex_overflow error "RPMB_SIZE 0x100000000 does not fit in 32 bits"
  u32_negative error "FLAGS must be an unsigned number, not '-1'"
  u32_missing_value error "ID needs a value"
  unknown_argument error "unknown arguments: STACK.4096"
  add_type_2 error "tee_add_ta_image\\(t\\): TYPE must be 0"
  add_tag_16 error "tee_add_ta_image\\(t\\): LOG_TAG 'abcdefghijklmnop' is 16 bytes long"
  add_unknown_argument error "unknown arguments: STACK.4096"
)

set(failures "")
list(LENGTH cases n)
math(EXPR last "${n} - 3")
foreach(i RANGE 0 ${last} 3)
  math(EXPR j "${i} + 1")
  math(EXPR k "${i} + 2")
  list(GET cases ${i} case)
  list(GET cases ${j} want)
  list(GET cases ${k} pattern)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DCASE=${case} -DTA_IMAGE_CMAKE=${TA_IMAGE_CMAKE} -P ${CASE_SCRIPT}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
  # CMake wraps long messages: compare with runs of white space as one.
  string(REGEX REPLACE "[ \t\n]+" " " text "${out}${err}")
  if(want STREQUAL "ok" AND NOT rc EQUAL 0)
    list(APPEND failures "${case}: refused: ${text}")
  elseif(want STREQUAL "error" AND rc EQUAL 0)
    list(APPEND failures "${case}: accepted")
  elseif(NOT text MATCHES "${pattern}")
    list(APPEND failures "${case}: output does not match '${pattern}': ${text}")
  endif()
endforeach()

if(failures)
  string(REPLACE ";" "\n  " failures "${failures}")
  message(FATAL_ERROR "tee_add_ta_image argument checks failed:\n  ${failures}")
endif()
message(STATUS "all tee_add_ta_image argument cases passed")
