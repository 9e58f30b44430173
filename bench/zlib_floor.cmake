# The bare single-thread zlib pipeline that bench/compare times as the floor
# of a compressed backup, see zlib_floor.cc.
add_executable(zlib_floor ${CMAKE_CURRENT_SOURCE_DIR}/zlib_floor.cc)
target_link_libraries(zlib_floor PRIVATE ZLIB::ZLIB)
