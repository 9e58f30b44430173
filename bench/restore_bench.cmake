# The restore bench: restores the shared corpus beside tar xzf of the same
# data, see restore_bench.cc.
add_executable(restore_bench ${CMAKE_CURRENT_SOURCE_DIR}/restore_bench.cc)
target_link_libraries(restore_bench PRIVATE e2e_support kestrun_engine kestrun_restore)
