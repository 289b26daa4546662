# Storage back ends: encrypted REE files (src/ree_file) and RPMB frames,
# transport, binding regions, block access and virtual RPMB (src/tee/rpmb_*).
# The core's program links qvsst_backends and includes its headers as
# "ree_file/..." and "tee/rpmb_...".
set(_sst_be ${CMAKE_CURRENT_SOURCE_DIR}/src)
add_library(qvsst_backends STATIC
  ${_sst_be}/tee/rpmb_block_crypt.cc
  ${_sst_be}/tee/rpmb_transport.cc)
target_include_directories(qvsst_backends PUBLIC ${_sst_be})
target_link_libraries(qvsst_backends PUBLIC qvsst_core qvsst_region qvgate_client qvcrypto qvlog)

add_subdirectory(tests/backends)
