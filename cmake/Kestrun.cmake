# Helpers shared by every module's CMakeLists.txt.
#
# kestrun_module(NAME SOURCES ... [DEPS ...])
#   A static library of position-independent code that becomes part of
#   libKestrun.so. DEPS are other modules or system libraries it links.
# kestrun_test(NAME SOURCES ... [DEPS ...])
#   A GoogleTest binary registered with ctest under NAME.
# kestrun_shared_library()
#   Links every registered module into build/lib/libKestrun.so, exporting
#   only the symbols listed in include/kestrun.map.

function(kestrun_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_link_libraries(${name} PUBLIC ${M_DEPS})
  set_property(GLOBAL APPEND PROPERTY KESTRUN_MODULES ${name})
endfunction()

function(kestrun_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

function(kestrun_shared_library)
  get_property(modules GLOBAL PROPERTY KESTRUN_MODULES)
  add_library(Kestrun SHARED ${CMAKE_SOURCE_DIR}/engine/kestrun_class.cc)
  target_link_libraries(Kestrun PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${modules}>")
  target_link_options(Kestrun PRIVATE
    "-Wl,--version-script=${CMAKE_SOURCE_DIR}/include/kestrun.map"
    "-Wl,--no-undefined")
  set_target_properties(Kestrun PROPERTIES
    LINK_DEPENDS ${CMAKE_SOURCE_DIR}/include/kestrun.map)
endfunction()
