# Helpers that every folder uses to declare its tests, benchmarks and fuzz targets.

# tornel_add_test(NAME SOURCES a.cpp ... LIBS lib ... [LABEL label] [TIMEOUT s])
# A GoogleTest executable; each test case becomes one ctest test run in its own process, labelled
# `unit` unless another label is given (`integration` for multi-process and real-peer tests).
# With TORNEL_TESTS off the executable is left out of the default build and ctest does not list it.
function(tornel_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT;LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT TORNEL_TESTS)
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} platform_testing platform_test_process_root GTest::gmock
                                              GTest::gtest_main)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} platform_testing platform_test_process_root GTest::gmock
                                              GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  # One label: the properties reach ctest as a flat list, so a list value would not survive.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
endfunction()

# tornel_add_bench(NAME SOURCES a.cpp ... LIBS lib ...)
function(tornel_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} platform_testing benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# tornel_add_fuzz(NAME SOURCES a.cpp ... LIBS lib ...): a libFuzzer target (clang, -fsanitize=fuzzer).
function(tornel_add_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# tornel_refuse_linking_both(A B): at the end of the configuration, fails it when any target links
# both A and B (directly or through other targets). For libraries that define the same names with
# other behaviour, which one program must never get both of.
function(tornel_refuse_linking_both first second)
  # A deferred call reads its arguments when it runs: the names go in as literal text.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _tornel_check_exclusive_links [[${first}]] [[${second}]])")
endfunction()

function(_tornel_collect_targets directory out)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    _tornel_collect_targets(${subdirectory} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The targets a target links, directly and through the targets it links.
function(_tornel_link_closure target out)
  set(pending ${target})
  set(seen "")
  while(pending)
    list(POP_FRONT pending current)
    if(NOT TARGET ${current} OR current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(type ${current} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(TARGET ${link})
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(_tornel_check_exclusive_links first second)
  _tornel_collect_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    _tornel_link_closure(${target} closure)
    if(first IN_LIST closure AND second IN_LIST closure)
      message(FATAL_ERROR "${target} links both ${first} and ${second}, which define the same names with "
                          "other behaviour: link one of them")
    endif()
  endforeach()
endfunction()

# tornel_add_programs_target(NAME): a target that builds every program and library the package runs
# (what ./run.sh needs), and no test, benchmark, fuzz target or test-only library: those are defined in
# tests/, bench/, fuzz/ or a `testing` folder, or built from a `*_test*` or `*fake*` source or one in a
# `testing` folder. Call it once every folder is added.
function(tornel_add_programs_target name)
  _tornel_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(wanted "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    get_target_property(folder ${target} SOURCE_DIR)
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${folder})
    get_target_property(sources ${target} SOURCES)
    if(relative MATCHES "^(tests|bench|fuzz)(/|$)" OR relative MATCHES "(^|/)testing(/|$)" OR
       sources MATCHES "(_test[._]|fake|(^|/)testing/)")
      continue()
    endif()
    list(APPEND wanted ${target})
  endforeach()
  add_custom_target(${name} DEPENDS ${wanted})
endfunction()
