# Storage back ends: encrypted REE files (src/ree_file) and RPMB frames,
# transport, binding regions, block access and virtual RPMB (src/tee/rpmb_*).
# The core's program links qvsst_backends and includes its headers as
# "ree_file/..." and "tee/rpmb_...".
set(_sst_be ${CMAKE_CURRENT_SOURCE_DIR}/src)
add_library(qvsst_backends STATIC
  ${_sst_be}/ree_file/sst_client_memory.cc
  ${_sst_be}/ree_file/sst_file_crypt.cc
  ${_sst_be}/ree_file/sst_file_names.cc
  ${_sst_be}/ree_file/sst_file_ops.cc
  ${_sst_be}/ree_file/sst_file_ree.cc
  ${_sst_be}/ree_file/sst_path_ops.cc
  ${_sst_be}/tee/rpmb_binding.cc
  ${_sst_be}/tee/rpmb_block_crypt.cc
  ${_sst_be}/tee/rpmb_store.cc
  ${_sst_be}/tee/rpmb_transport.cc
  ${_sst_be}/tee/rpmb_virtual.cc)
target_include_directories(qvsst_backends PUBLIC ${_sst_be})
target_link_libraries(qvsst_backends PUBLIC qvsst_api qvsst_region qvgate_client qvcrypto qvlog host_cxx)

# The server's two halves call each other: everything that runs them links
# both as one group.
add_library(qvsst_server INTERFACE)
target_link_libraries(qvsst_server INTERFACE "$<LINK_GROUP:RESCAN,qvsst_core,qvsst_backends>")

add_subdirectory(tests/backends)
