# Helpers shared by every module's CMakeLists.txt.
#
# kestrun_module(NAME SOURCES ... [DEPS ...])
#   A static library of position-independent code that becomes part of
#   libKestrun.so. DEPS are other modules or system libraries it links.
# kestrun_module_with_test_hooks(NAME SOURCES ... [SHIPPED_SOURCES ...]
#                                [TESTING_SOURCES ...] [DEPS ...])
#   A module built twice from SOURCES: NAME_shipped (plus SHIPPED_SOURCES),
#   which becomes part of libKestrun.so, and NAME_testing (plus
#   TESTING_SOURCES, compiled with KESTRUN_TEST_HOOKS), which holds the hooks
#   tests drive. Other modules link NAME, an interface target with DEPS whose
#   link picks the variant for each final binary: the testing one for a
#   binary whose KESTRUN_TEST_HOOKS property is set (every kestrun_test), the
#   shipped one for all others (libKestrun.so, the CLI, the tools). A binary
#   thus never holds both.
# kestrun_test(NAME SOURCES ... [DEPS ...])
#   A GoogleTest binary registered with ctest under NAME. It links the
#   testing variant of the platform library and the test support library
#   (tests/support) besides DEPS.
# kestrun_shared_library()
#   Links every registered module into build/lib/libKestrun.so (edition 3,
#   exporting only the symbols listed in include/kestrun.map) and into
#   build/lib/edition2/libKestrun.so (edition 2, include/kestrun-edition2.map).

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

function(kestrun_module_with_test_hooks name)
  cmake_parse_arguments(M "" "" "SOURCES;SHIPPED_SOURCES;TESTING_SOURCES;DEPS" ${ARGN})
  kestrun_existing_sources(M_SOURCES ${M_SOURCES})
  kestrun_existing_sources(M_SHIPPED_SOURCES ${M_SHIPPED_SOURCES})
  kestrun_existing_sources(M_TESTING_SOURCES ${M_TESTING_SOURCES})
  add_library(${name}_shipped STATIC ${M_SOURCES} ${M_SHIPPED_SOURCES})
  target_link_libraries(${name}_shipped PUBLIC ${M_DEPS})
  add_library(${name}_testing STATIC ${M_SOURCES} ${M_TESTING_SOURCES})
  target_link_libraries(${name}_testing PUBLIC ${M_DEPS})
  target_compile_definitions(${name}_testing PUBLIC KESTRUN_TEST_HOOKS)
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE ${M_DEPS}
    "$<IF:$<BOOL:$<TARGET_PROPERTY:KESTRUN_TEST_HOOKS>>,${name}_testing,${name}_shipped>")
  set_property(GLOBAL APPEND PROPERTY KESTRUN_MODULES ${name}_shipped)
endfunction()

# kestrun_test(NAME SOURCES ... DEPS ... [UMOCKDEV]): a GoogleTest binary
# linked with the testing variant of the platform. With UMOCKDEV it runs
# under umockdev's preload library, which shows it a sysfs of its own.
function(kestrun_test name)
  cmake_parse_arguments(T "UMOCKDEV" "" "SOURCES;DEPS" ${ARGN})
  kestrun_existing_sources(T_SOURCES ${T_SOURCES})
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES KESTRUN_TEST_HOOKS ON)
  target_link_libraries(${name} PRIVATE ${T_DEPS} kestrun_test_support kestrun_platform
    GTest::gtest_main Threads::Threads)
  if(T_UMOCKDEV)
    find_program(UMOCKDEV_WRAPPER umockdev-wrapper REQUIRED)
    add_test(NAME ${name} COMMAND ${UMOCKDEV_WRAPPER} $<TARGET_FILE:${name}>)
    # The preload library comes before the sanitizer's runtime.
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0")
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

function(kestrun_shared_library)
  kestrun_edition_library(Kestrun 3 ${CMAKE_SOURCE_DIR}/include/kestrun.map ${CMAKE_BINARY_DIR}/lib)
  kestrun_edition_library(Kestrun_edition2 2 ${CMAKE_SOURCE_DIR}/include/kestrun-edition2.map
    ${CMAKE_BINARY_DIR}/lib/edition2)
endfunction()

# One libKestrun.so of an edition: the same module archives, the edition's
# own copy of the edition unit and its own export list. Both carry the file
# name and soname libKestrun.so, so a host loads either.
function(kestrun_edition_library target number map directory)
  get_property(modules GLOBAL PROPERTY KESTRUN_MODULES)
  add_library(${target} SHARED ${CMAKE_SOURCE_DIR}/engine/kestrun_class.cc)
  # Every module object goes in, whether or not another refers to it; the
  # modules are then listed again so their own dependencies are linked.
  set(archives "")
  foreach(module IN LISTS modules)
    list(APPEND archives "$<TARGET_FILE:${module}>")
  endforeach()
  list(APPEND archives "$<TARGET_FILE:kestrun_edition_${number}>")
  add_dependencies(${target} ${modules} kestrun_edition_${number})
  target_link_libraries(${target} PRIVATE ${modules})
  target_link_options(${target} PRIVATE
    "LINKER:--whole-archive" ${archives} "LINKER:--no-whole-archive"
    "-Wl,--version-script=${map}"
    "-Wl,--no-undefined")
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME Kestrun
    LIBRARY_OUTPUT_DIRECTORY ${directory}
    KESTRUN_EDITION ${number}
    LINK_DEPENDS ${map})
endfunction()
