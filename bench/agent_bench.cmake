# The agent bench: the same compressed backup of the shared corpus to a local
# folder and to a remote agent (a real sshd on loopback), see agent_bench.cc.
add_executable(agent_bench ${CMAKE_CURRENT_SOURCE_DIR}/agent_bench.cc)
target_link_libraries(agent_bench PRIVATE kestrun_cli_core kestrun_test_support)
