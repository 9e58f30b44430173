# The backup bench: whole backups of the shared corpus through the library
# beside tar and gzip (and openssl) in the same run, see backup_bench.cc.
add_executable(backup_bench ${CMAKE_CURRENT_SOURCE_DIR}/backup_bench.cc)
target_link_libraries(backup_bench PRIVATE kestrun_cli_core)
