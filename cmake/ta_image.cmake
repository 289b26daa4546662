# TA and driver images.
#
# tee_add_ta_image(<name>
#     UUID <32 hex digits, or dashed 8-4-4-4-12>
#     TYPE <0 trusted application | 1 secure driver>
#     LOG_TAG <at most 15 characters>
#     [FLAGS <u32>] [IPC_BUF_SIZE <u32>] [RPMB_SIZE <u32>] [ID <u32>]
#     [SOURCES <file>...] [LIBS <library>...]
#     [SIGNED [ENCRYPTED] [PROTOCOL <1|2>] [COUNTER <u32>] [SIGN_CERT <name>]
#      [SIGN_KEY <name>] [SIGN_NAME <text>] [AES_KEY_LEN <16|24|32>]
#      [REE_PATH <system|third|none>]])
#
# Builds the host executable <name>, linked with LIBS (one of which brings
# `main`), that carries its configuration record as the 80-byte element of
# type 0xe0 in a PT_L4_AUX segment and exports the data symbol `_ta_cfg`,
# a pointer to that element. Numbers are decimal or 0x-hex; they default
# to 0. Bad arguments stop the configure step with a FATAL_ERROR.
#
# The record is compiled into the section ".l4aux"; after the link,
# ta_l4aux_patch (tools/) retypes a PT_NOTE program header to PT_L4_AUX
# over exactly that section. The image still runs as a normal executable.
#
# SIGNED also makes <name>.ta beside it: the image signed (and, with
# ENCRYPTED, encrypted) by the image tool ta_sign with the build's keys
# (${TEE_SECMGR_KEYS_DIR}, made by the certificate tool): protocol 2 by
# default (the name digest of the UUID), protocol 1 with the name
# SIGN_NAME (default <name>); no anti-rollback counter unless COUNTER; the
# certificate signers/<SIGN_CERT>.der (default zq) and the key
# signers/<SIGN_KEY>.key (default signer). REE_PATH says where the normal
# world installs it: "system" /vendor/pyx/ta/<uuid>.ta (the default),
# "third" /data/vendor/pyx/ta/<uuid>/<uuid>.ta, "none" nowhere (tests
# place it). Installed images are listed in the global property
# TEE_REE_TA_IMAGES as "<uuid>|<REE path>|<file>|<target>".
#
# tee_sign_file(<name> FILE <path> UUID <uuid> [DEPENDS <target>] <the
# signing keywords>) signs a file that is no image target the same way.
#
# tee_ta_image_record_source(<out-var> <name> <same arguments>) only checks
# the arguments and returns the generated C++ source text.
include_guard(GLOBAL)
cmake_policy(PUSH)
cmake_policy(VERSION 3.20)

# Keywords of both functions. Macros, not variables: the guard above keeps
# this file from being read again in another directory's scope.
macro(_tee_ta_parse first)
  cmake_parse_arguments(PARSE_ARGV ${first} T "SIGNED;ENCRYPTED"
    "UUID;TYPE;FLAGS;IPC_BUF_SIZE;RPMB_SIZE;LOG_TAG;ID;PROTOCOL;COUNTER;SIGN_CERT;SIGN_KEY;SIGN_NAME;AES_KEY_LEN;REE_PATH;FILE;DEPENDS"
    "SOURCES;LIBS")
endmacro()

# Where the build's keys and certificates are made (tools/).
set(TEE_SECMGR_KEYS_DIR ${CMAKE_BINARY_DIR}/secmgr_keys)

# The UUID as 32 lower-case hex digits; FATAL_ERROR when it is neither
# that nor the dashed 8-4-4-4-12 form.
function(_tee_ta_uuid_hex out fn value)
  string(TOLOWER "${value}" uuid)
  set(hex "")
  if(uuid MATCHES "^[0-9a-f]+$")
    set(hex "${uuid}")
  elseif(uuid MATCHES "^[0-9a-f]+-[0-9a-f]+-[0-9a-f]+-[0-9a-f]+-[0-9a-f]+$")
    string(REPLACE "-" ";" groups "${uuid}")
    set(lens "")
    foreach(g IN LISTS groups)
      string(LENGTH "${g}" l)
      list(APPEND lens ${l})
    endforeach()
    if(lens STREQUAL "8;4;4;4;12")
      string(REPLACE "-" "" hex "${uuid}")
    endif()
  endif()
  string(LENGTH "${hex}" hex_len)
  if(NOT hex_len EQUAL 32)
    message(FATAL_ERROR "${fn}: UUID '${value}' is neither 32 hex digits nor 8-4-4-4-12 dashed")
  endif()
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

# The signing step of <name> over <input> (a file; <dep> the target that
# makes it, or empty), with the T_* signing keywords of the caller.
function(_tee_ta_sign name input dep hex)
  set(fn "tee_add_ta_image(${name})")
  set(keys ${TEE_SECMGR_KEYS_DIR})
  foreach(kw PROTOCOL COUNTER SIGN_CERT SIGN_KEY SIGN_NAME AES_KEY_LEN REE_PATH)
    if(kw IN_LIST T_KEYWORDS_MISSING_VALUES)
      message(FATAL_ERROR "${fn}: ${kw} needs a value")
    endif()
  endforeach()
  if(NOT DEFINED T_PROTOCOL)
    set(T_PROTOCOL 2)
  endif()
  if(NOT T_PROTOCOL MATCHES "^[12]$")
    message(FATAL_ERROR "${fn}: PROTOCOL must be 1 or 2, not '${T_PROTOCOL}'")
  endif()
  if(NOT DEFINED T_SIGN_CERT)
    set(T_SIGN_CERT zq)
  endif()
  if(NOT DEFINED T_SIGN_KEY)
    set(T_SIGN_KEY signer)
  endif()
  if(NOT DEFINED T_SIGN_NAME)
    set(T_SIGN_NAME ${name})
  endif()
  if(NOT DEFINED T_REE_PATH)
    set(T_REE_PATH system)
  endif()
  set(args --in ${input} --cert ${keys}/signers/${T_SIGN_CERT}.der --key ${keys}/signers/${T_SIGN_KEY}.key
    --protocol ${T_PROTOCOL})
  if(T_PROTOCOL EQUAL 2)
    list(APPEND args --uuid ${hex})
  else()
    list(APPEND args --name ${T_SIGN_NAME})
  endif()
  if(DEFINED T_COUNTER)
    _tee_ta_u32(counter ${name} COUNTER "${T_COUNTER}")
    list(APPEND args --counter ${T_COUNTER})
  endif()
  if(T_ENCRYPTED)
    if(NOT DEFINED T_AES_KEY_LEN)
      set(T_AES_KEY_LEN 16)
    endif()
    if(NOT T_AES_KEY_LEN MATCHES "^(16|24|32)$")
      message(FATAL_ERROR "${fn}: AES_KEY_LEN must be 16, 24 or 32, not '${T_AES_KEY_LEN}'")
    endif()
    list(APPEND args --wrap-key ${keys}/image_wrap.pub --aes-key-len ${T_AES_KEY_LEN})
  endif()
  if(T_REE_PATH STREQUAL "system")
    set(ree "/vendor/pyx/ta/${hex}.ta")
  elseif(T_REE_PATH STREQUAL "third")
    set(ree "/data/vendor/pyx/ta/${hex}/${hex}.ta")
  elseif(T_REE_PATH STREQUAL "none")
    set(ree "")
  else()
    message(FATAL_ERROR "${fn}: REE_PATH must be system, third or none, not '${T_REE_PATH}'")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.ta)
  add_custom_command(OUTPUT ${out}
    COMMAND ta_sign ${args} --out ${out}
    DEPENDS ${dep} ${input} ta_sign secmgr_test_keys ${keys}/image_wrap.pub
    COMMENT "Signing ${name} for the security manager"
    VERBATIM)
  add_custom_target(${name}_ta ALL DEPENDS ${out})
  if(NOT ree STREQUAL "")
    set_property(GLOBAL APPEND PROPERTY TEE_REE_TA_IMAGES "${hex}|${ree}|${out}|${name}_ta")
  endif()
endfunction()

function(tee_sign_file name)
  _tee_ta_parse(1)
  if(NOT DEFINED T_FILE OR NOT DEFINED T_UUID)
    message(FATAL_ERROR "tee_sign_file(${name}): FILE and UUID are required")
  endif()
  _tee_ta_uuid_hex(hex "tee_sign_file(${name})" "${T_UUID}")
  set(dep "")
  if(DEFINED T_DEPENDS)
    set(dep ${T_DEPENDS})
  endif()
  _tee_ta_sign(${name} ${T_FILE} "${dep}" ${hex})
endfunction()

# A u32 argument as a C++ literal.
function(_tee_ta_u32 out name what value)
  if(value MATCHES "^[0-9]+$")
    string(REGEX REPLACE "^0+([0-9])" "\\1" digits "${value}")
    string(LENGTH "${digits}" len)
    set(too_long OFF)
    if(len GREATER 10)
      set(too_long ON)
    endif()
  elseif(value MATCHES "^0[xX]([0-9a-fA-F]+)$")
    string(REGEX REPLACE "^0+([0-9a-fA-F])" "\\1" digits "${CMAKE_MATCH_1}")
    string(LENGTH "${digits}" len)
    set(too_long OFF)
    if(len GREATER 8)
      set(too_long ON)
    endif()
    set(digits "0x${digits}")
  else()
    message(FATAL_ERROR "tee_add_ta_image(${name}): ${what} must be an unsigned number, not '${value}'")
  endif()
  if(NOT too_long)
    math(EXPR n "${digits}")
  endif()
  if(too_long OR n GREATER 4294967295)
    message(FATAL_ERROR "tee_add_ta_image(${name}): ${what} ${value} does not fit in 32 bits")
  endif()
  math(EXPR hex "${n}" OUTPUT_FORMAT HEXADECIMAL)
  set(${out} "${hex}u" PARENT_SCOPE)
endfunction()

function(tee_ta_image_record_source out name)
  _tee_ta_parse(2)
  set(fn "tee_add_ta_image(${name})")
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${fn}: unknown arguments: ${T_UNPARSED_ARGUMENTS}")
  endif()
  foreach(kw UUID TYPE LOG_TAG)
    if(NOT DEFINED T_${kw} OR T_${kw} STREQUAL "")
      message(FATAL_ERROR "${fn}: ${kw} is required")
    endif()
  endforeach()
  foreach(kw FLAGS IPC_BUF_SIZE RPMB_SIZE ID)
    if(kw IN_LIST T_KEYWORDS_MISSING_VALUES)
      message(FATAL_ERROR "${fn}: ${kw} needs a value")
    endif()
    if(NOT DEFINED T_${kw})
      set(T_${kw} 0)
    endif()
  endforeach()

  # UUID: time_low, time_mid, time_hi_and_version, then eight bytes.
  _tee_ta_uuid_hex(hex "${fn}" "${T_UUID}")
  string(SUBSTRING "${hex}" 0 8 time_low)
  string(SUBSTRING "${hex}" 8 4 time_mid)
  string(SUBSTRING "${hex}" 12 4 time_hi)
  string(SUBSTRING "${hex}" 16 16 node)
  string(REGEX REPLACE "(..)" "0x\\1, " node "${node}")
  string(REGEX REPLACE ", $" "" node "${node}")

  if(NOT T_TYPE MATCHES "^[01]$")
    message(FATAL_ERROR "${fn}: TYPE must be 0 (trusted application) or 1 (secure driver), not '${T_TYPE}'")
  endif()

  string(LENGTH "${T_LOG_TAG}" tag_len)
  if(tag_len GREATER 15)
    message(FATAL_ERROR "${fn}: LOG_TAG '${T_LOG_TAG}' is ${tag_len} bytes long; at most 15 fit")
  endif()
  string(HEX "${T_LOG_TAG}" tag_hex)
  string(REGEX REPLACE "(..)" "'\\\\x\\1', " tag "${tag_hex}")
  string(APPEND tag "'\\0'")

  _tee_ta_u32(flags ${name} FLAGS "${T_FLAGS}")
  _tee_ta_u32(ipc ${name} IPC_BUF_SIZE "${T_IPC_BUF_SIZE}")
  _tee_ta_u32(rpmb ${name} RPMB_SIZE "${T_RPMB_SIZE}")
  _tee_ta_u32(id ${name} ID "${T_ID}")

  set(${out} "// Configuration record of ${name}, generated by tee_add_ta_image. Do not edit.
#include \"ta_cfg_record.h\"

namespace {

[[gnu::section(\".l4aux\"), gnu::used, gnu::aligned(8)]]
const tee_tools::Ta_config_record ta_cfg_element = {
    .type = tee_tools::kTaConfigType,
    .length = tee_tools::kTaConfigLength,
    .reserved0 = 0,
    .ta_type = ${T_TYPE}u,
    .reserved1 = {},
    .ta_id = ${id},
    .uuid = {0x${time_low}u, 0x${time_mid}u, 0x${time_hi}u, {${node}}},
    .ta_flags = ${flags},
    .ipc_buf_size = ${ipc},
    .rpmb_size = ${rpmb},
    .log_tag = {${tag}},
};

}  // namespace

extern \"C\" [[gnu::visibility(\"default\")]]
const tee_tools::Ta_config_record *const _ta_cfg = &ta_cfg_element;
" PARENT_SCOPE)
endfunction()

function(tee_add_ta_image name)
  _tee_ta_parse(1)
  set(forward "")
  foreach(kw UUID TYPE FLAGS IPC_BUF_SIZE RPMB_SIZE LOG_TAG ID)
    if(DEFINED T_${kw})
      list(APPEND forward ${kw} "${T_${kw}}")
    elseif(kw IN_LIST T_KEYWORDS_MISSING_VALUES)
      list(APPEND forward ${kw})
    endif()
  endforeach()
  tee_ta_image_record_source(source ${name} ${forward} ${T_UNPARSED_ARGUMENTS})
  if(T_ENCRYPTED AND NOT T_SIGNED)
    message(FATAL_ERROR "tee_add_ta_image(${name}): ENCRYPTED needs SIGNED")
  endif()

  set(record_cc "${CMAKE_CURRENT_BINARY_DIR}/${name}_ta_cfg.cc")
  file(CONFIGURE OUTPUT "${record_cc}" CONTENT "${source}" @ONLY)
  get_filename_component(tools_dir "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools" ABSOLUTE)
  set_source_files_properties("${record_cc}" PROPERTIES INCLUDE_DIRECTORIES "${tools_dir}")

  add_executable(${name} ${T_SOURCES} "${record_cc}")
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_link_options(${name} PRIVATE "LINKER:--export-dynamic-symbol=_ta_cfg")
  add_dependencies(${name} ta_l4aux_patch)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ta_l4aux_patch --remove-on-error $<TARGET_FILE:${name}>
    COMMENT "Adding the PT_L4_AUX segment to ${name}"
    VERBATIM)
  if(T_SIGNED)
    _tee_ta_uuid_hex(hex "tee_add_ta_image(${name})" "${T_UUID}")
    _tee_ta_sign(${name} $<TARGET_FILE:${name}> ${name} ${hex})
  endif()
endfunction()

cmake_policy(POP)
