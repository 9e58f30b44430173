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

# With KESTRUN_SKIP_MISSING_SOURCES (a development aid for trees where
# several people are adding files at once) listed sources that do not exist
# yet are left out, and a target left with none is not made.
option(KESTRUN_SKIP_MISSING_SOURCES "Leave out listed sources that do not exist" OFF)

function(kestrun_existing_sources out)
  set(kept "")
  foreach(source IN LISTS ARGN)
    if(NOT KESTRUN_SKIP_MISSING_SOURCES OR EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${source}"
       OR IS_ABSOLUTE "${source}")
      list(APPEND kept "${source}")
    endif()
  endforeach()
  set(${out} "${kept}" PARENT_SCOPE)
endfunction()

function(kestrun_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  kestrun_existing_sources(M_SOURCES ${M_SOURCES})
  if(NOT M_SOURCES)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${M_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${M_SOURCES})
  target_link_libraries(${name} PUBLIC ${M_DEPS})
  set_property(GLOBAL APPEND PROPERTY KESTRUN_MODULES ${name})
endfunction()

function(kestrun_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  kestrun_existing_sources(T_SOURCES ${T_SOURCES})
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

function(kestrun_shared_library)
  get_property(modules GLOBAL PROPERTY KESTRUN_MODULES)
  add_library(Kestrun SHARED ${CMAKE_SOURCE_DIR}/engine/kestrun_class.cc)
  # Every module object goes in, whether or not another refers to it; the
  # modules are then listed again so their own dependencies are linked.
  set(archives "")
  foreach(module IN LISTS modules)
    list(APPEND archives "$<TARGET_FILE:${module}>")
  endforeach()
  add_dependencies(Kestrun ${modules})
  target_link_libraries(Kestrun PRIVATE ${modules})
  target_link_options(Kestrun PRIVATE
    "LINKER:--whole-archive" ${archives} "LINKER:--no-whole-archive"
    "-Wl,--version-script=${CMAKE_SOURCE_DIR}/include/kestrun.map"
    "-Wl,--no-undefined")
  set_target_properties(Kestrun PROPERTIES
    LINK_DEPENDS ${CMAKE_SOURCE_DIR}/include/kestrun.map)
endfunction()
