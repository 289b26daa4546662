# Tests of the launch, the task record, the app model's capability lists,
# the image name space and the storage registration client. They build the
# launch's own sources with fakes of the loader's other services
# (launch_stubs.cc), so they need neither the request handlers nor the
# ta_manager.
set(_srv ${CMAKE_CURRENT_SOURCE_DIR}/../src)
tee_add_gtest(qvzorloader_launch_test
  SOURCES launch_world.cc launch_stubs.cc launch_caps_test.cc launch_ns_test.cc launch_task_test.cc
    launch_sst_test.cc launch_run_test.cc launch_model_test.cc
    ${_srv}/launch.cc ${_srv}/app_task.cc ${_srv}/app_model.cc ${_srv}/local_maps.cc ${_srv}/ta_name_space.cc ${_srv}/static_caps.cc
    ${_srv}/zor_server.cc
  LIBS zor_common zor_client zor_ta_image qvsst qvsecmanager_verify qvsecmanager_api qvlog host_ldr host_rm host_cxx
    host_runtime host_machine_test_process
  TIMEOUT 300)
target_include_directories(qvzorloader_launch_test PRIVATE ${_srv} ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(qvzorloader_launch_test PRIVATE L4RE_PROGRAM="$<TARGET_FILE:l4re>")
add_dependencies(qvzorloader_launch_test l4re)
# The TA images of tas/ (defined after this folder), used when built.
target_compile_definitions(qvzorloader_launch_test PRIVATE
  TEST_ZOR_IMAGE="${CMAKE_BINARY_DIR}/tas/test_zor"
  TEST_ZOR_WRONG_IMAGE="${CMAKE_BINARY_DIR}/tas/test_zor_wrong_uuid")
