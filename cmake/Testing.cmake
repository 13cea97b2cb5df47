find_package(GTest REQUIRED)
include(GoogleTest)

# q57_add_test(<name> SOURCES <files>... LIBS <targets>...)
# Every test program runs on the simulated machine's test main, which resets
# the machine before each test and fails one that leaves it unclean.
function(q57_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} q57_platform_testmain GTest::gmock GTest::gtest)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
