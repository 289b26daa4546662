# The memory benchmark (bench/memory_bench.cc), included by bench/CMakeLists.txt.
add_executable(memory_bench ${CMAKE_SOURCE_DIR}/bench/memory_bench.cc)
target_link_libraries(memory_bench PRIVATE host_machine host_runtime bench_support)
target_compile_definitions(memory_bench PRIVATE MEM_TEST_TASK="$<TARGET_FILE:host_memory_test_task>")
add_dependencies(memory_bench host_memory_test_task)
