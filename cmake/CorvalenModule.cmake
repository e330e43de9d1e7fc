# corvalen_module(<target>
#     [SOURCES <glob>...]      source globs relative to the module folder (default src/*.cpp, recursive)
#     [EXCLUDE <regex>...]     sources to leave out (another library of the same folder owns them)
#     [TESTS <glob>...]        test globs (default tests/*.cpp, recursive)
#     [TEST_EXCLUDE <regex>...]
#     [DEPS <target>...]       public link dependencies
#     [TEST_DEPS <target>...]  extra link dependencies of the test binary
#     [TEST_COST <number>]     ctest's cost of each of its tests (default 0): a
#                              fresh tree starts costlier tests first
#     [LONG_TESTS <Suite.Case>=<cost>...])
#                              tests far longer than the others of the binary,
#                              each a ctest test of its own with that cost
#
# Library and test binary start from the shared precompiled headers
# (CorvalenPrecompile.cmake).
#
# Sources are found by glob so that adding a file to a module never needs an
# edit here. A module without sources yet is an interface library, so others
# can already name it as a dependency.
include(${CMAKE_CURRENT_LIST_DIR}/CorvalenPrecompile.cmake)

function(corvalen_module target)
  cmake_parse_arguments(M "" "TEST_COST" "SOURCES;EXCLUDE;TESTS;TEST_EXCLUDE;DEPS;TEST_DEPS;LONG_TESTS" ${ARGN})
  if(NOT M_TEST_COST)
    set(M_TEST_COST 0)
  endif()
  if(NOT M_SOURCES)
    set(M_SOURCES src/*.cpp)
  endif()
  if(NOT M_TESTS)
    set(M_TESTS tests/*.cpp)
  endif()

  set(srcs)
  foreach(glob IN LISTS M_SOURCES)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${glob})
    list(APPEND srcs ${found})
  endforeach()
  foreach(rx IN LISTS M_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${rx}")
  endforeach()

  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${M_DEPS})
    corvalen_precompile(${target} LIBRARY)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()

  if(NOT CORVALEN_TESTS)
    return()
  endif()
  set(tests)
  foreach(glob IN LISTS M_TESTS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${glob})
    list(APPEND tests ${found})
  endforeach()
  foreach(rx IN LISTS M_TEST_EXCLUDE)
    list(FILTER tests EXCLUDE REGEX "${rx}")
  endforeach()
  if(tests)
    add_executable(${target}_tests ${tests})
    target_include_directories(${target}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
                                                       ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${target}_tests PRIVATE ${target} ${M_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    corvalen_precompile(${target}_tests TEST)
    # A test that hangs fails after two minutes instead of holding the run.
    # A fresh tree has no timings of an earlier run, and ctest would start
    # a test of half a minute (a minute and more under the sanitizers)
    # wherever the binary's list puts it, often among the last: the run
    # then ends waiting on it alone. Such a test is left out of the
    # discovered ones and stands alone with its own cost, so it starts
    # among the first, and with five minutes before it fails: started with
    # the window suites and the other long tests, the archive's power-loss
    # test took more than two under the sanitizers.
    set(long_names)
    foreach(long IN LISTS M_LONG_TESTS)
      string(REPLACE "=" ";" long "${long}")
      list(GET long 0 long_name)
      list(GET long 1 long_cost)
      list(APPEND long_names ${long_name})
      add_test(NAME ${long_name} COMMAND ${target}_tests --gtest_filter=${long_name})
      set_tests_properties(${long_name} PROPERTIES TIMEOUT 300 COST ${long_cost})
    endforeach()
    if(long_names)
      list(JOIN long_names ":" long_filter)
      gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "-${long_filter}"
                           PROPERTIES TIMEOUT 120 COST ${M_TEST_COST})
    else()
      gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120 COST ${M_TEST_COST})
    endif()
  endif()
endfunction()
