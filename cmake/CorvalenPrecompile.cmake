# Precompiled headers. Nearly every translation unit includes the JSON
# header, whose parse is most of a debug compile; every test file also
# parses GoogleTest's. Each header set is precompiled once per build tree,
# by a target of its own, and reused by every library and every test
# binary: they all compile with the same global flags, which a reused
# header needs (GCC refuses one built with other flags, and -Winvalid-pch
# with -Werror makes that an error rather than a silent slow build).
option(CORVALEN_PCH "Precompile the JSON header and the test framework's headers" ON)

set(CORVALEN_PCH_HEADERS "${PROJECT_SOURCE_DIR}/protocol/include/corvalen/protocol/json.h")
set(CORVALEN_TEST_PCH_HEADERS ${CORVALEN_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

if(CORVALEN_PCH)
  # GTK's flags bring -pthread to the desktop shell, and -pthread defines
  # _REENTRANT, which the standard library's headers read: every target
  # compiles with it, so that one header serves them all.
  add_compile_options(-pthread)
  add_library(corvalen_pch OBJECT "${PROJECT_SOURCE_DIR}/cmake/precompiled.cpp")
  target_precompile_headers(corvalen_pch PRIVATE ${CORVALEN_PCH_HEADERS})
  if(CORVALEN_TESTS)
    add_library(corvalen_test_pch OBJECT "${PROJECT_SOURCE_DIR}/cmake/precompiled.cpp")
    target_precompile_headers(corvalen_test_pch PRIVATE ${CORVALEN_TEST_PCH_HEADERS})
    # The test binaries' definitions from GoogleTest must be there when the
    # header is built too.
    target_link_libraries(corvalen_test_pch PRIVATE GTest::gtest GTest::gmock)
  endif()
endif()

# corvalen_precompile(<target> LIBRARY|TEST): the target's sources start
# from the shared precompiled headers of its kind.
function(corvalen_precompile target kind)
  if(NOT CORVALEN_PCH)
    return()
  endif()
  if(kind STREQUAL "TEST")
    target_precompile_headers(${target} REUSE_FROM corvalen_test_pch)
  else()
    target_precompile_headers(${target} REUSE_FROM corvalen_pch)
  endif()
endfunction()
