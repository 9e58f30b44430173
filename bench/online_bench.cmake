# The online-storage bench: the same compressed backup into a local folder,
# into the local folder bucket and into a real S3 server (s3rver) on
# loopback, in the same run, see online_bench.cc.
add_executable(online_bench ${CMAKE_CURRENT_SOURCE_DIR}/online_bench.cc)
target_link_libraries(online_bench PRIVATE kestrun_cli_core kestrun_test_support)
