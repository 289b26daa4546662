# Storage back ends: encrypted REE files (src/ree_file) and RPMB frames,
# transport, binding regions, block access and virtual RPMB (src/tee/rpmb_*).
# The core's program links qvsst_backends and includes its headers as
# "ree_file/..." and "tee/rpmb_...".
add_library(qvsst_backends INTERFACE)
target_include_directories(qvsst_backends INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(qvsst_backends INTERFACE qvsst_core qvsst_region qvgate_client qvcrypto qvlog)
