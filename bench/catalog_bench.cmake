# The catalog bench: a plain timed program, see catalog_bench.cc.
add_executable(catalog_bench ${CMAKE_CURRENT_SOURCE_DIR}/catalog_bench.cc)
target_link_libraries(catalog_bench PRIVATE kestrun_catalog)
