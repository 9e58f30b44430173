# The pipeline bench: pumps the shared corpus through the data pump, see
# pipeline_bench.cc.
add_executable(pipeline_bench ${CMAKE_CURRENT_SOURCE_DIR}/pipeline_bench.cc)
target_link_libraries(pipeline_bench PRIVATE kestrun_sources kestrun_engine ZLIB::ZLIB PkgConfig::CRYPTOPP)
