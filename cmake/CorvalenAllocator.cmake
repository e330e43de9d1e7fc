# The allocator of the programs that hold a live session.
#
# A session keeps its operation records, its audit and its chat log for its
# whole life, and every operation allocates and frees its working copy among
# them: tens of thousands of small long-lived blocks interleaved with short-
# lived ones. glibc's malloc fragments under that pattern and its allocation
# and free paths (`_int_malloc`, `malloc_consolidate`) grow dearer as the
# session grows, so that an operation after 100,000 costs many times one
# after 50 even when the operation itself does the same work
# (docs/benchmarks.md, "The allocator"). jemalloc's size-class slabs keep
# the cost of an allocation level. The sanitizer build keeps the
# sanitizers' own allocator.
option(CORVALEN_JEMALLOC "Link the programs that hold a live session with jemalloc" ON)

set(CORVALEN_ALLOCATOR_OPTIONS "${CMAKE_CURRENT_LIST_DIR}/session_allocator_options.cpp")

function(corvalen_use_session_allocator target)
  if(CORVALEN_SANITIZE OR NOT CORVALEN_JEMALLOC)
    return()
  endif()
  find_library(CORVALEN_JEMALLOC_LIBRARY NAMES jemalloc REQUIRED)
  target_link_libraries(${target} PRIVATE ${CORVALEN_JEMALLOC_LIBRARY})
  target_sources(${target} PRIVATE "${CORVALEN_ALLOCATOR_OPTIONS}")
endfunction()
