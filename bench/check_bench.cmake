# The check bench: check --read-data against a restore of the same set to
# tmpfs, see check_bench.cc.
add_executable(check_bench ${CMAKE_CURRENT_SOURCE_DIR}/check_bench.cc)
target_link_libraries(check_bench PRIVATE e2e_support kestrun_engine kestrun_recovery)
