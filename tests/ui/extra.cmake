# openpty lives in libutil on C libraries older than glibc 2.34.
if(TARGET test_ui AND NOT APPLE)
  target_link_libraries(test_ui PRIVATE util)
endif()
