find_package(GTest REQUIRED)
include(GoogleTest)

# q57_add_test(<name> SOURCES <files>... LIBS <targets>...)
# Kernel-code tests link q57_platform_testmain, which brings its own main
# with the verifier checks after every test; the others get gtest's main.
function(q57_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest)
  if(NOT "q57_platform_testmain" IN_LIST T_LIBS)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
