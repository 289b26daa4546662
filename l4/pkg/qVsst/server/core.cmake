# Storage server core: boot parameters and keys, the client record and its
# windows onto client memory, registration, the client protocol, the
# identity service, the region allocator, and the program.
set(_sst_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

# The region allocator of the RPMB binding regions (pure).
add_library(qvsst_region STATIC ${_sst_src}/tee/region_allocator.cc)
target_include_directories(qvsst_region PUBLIC ${_sst_src})
target_link_libraries(qvsst_region PUBLIC qvlog)

# The core calls the back ends (client_protocol.cc) and they build on the
# client record: programs link the two together through qvsst_server
# (backends.cmake); tests of the core alone bring fakes of the back ends.
add_library(qvsst_core STATIC
  ${_sst_src}/client.cc
  ${_sst_src}/client_protocol.cc
  ${_sst_src}/identity.cc
  ${_sst_src}/key.cc
  ${_sst_src}/manager.cc
  ${_sst_src}/server_main.cc
  ${_sst_src}/t_smc_call.cc
  ${_sst_src}/thread_server.cc
  ${_sst_src}/user_buffer.cc)
target_include_directories(qvsst_core PUBLIC ${_sst_src})
target_link_libraries(qvsst_core PUBLIC qvsst_api qvsst_region qvgate_client qvmap_lib qvcrypto
  host_cxx host_rm qvlog ${TEE_MBEDCRYPTO})

add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/tests)

# qVsst: the secure storage server.
add_executable(qVsst ${_sst_src}/main.cc)
target_link_libraries(qVsst PRIVATE qvsst_server)
