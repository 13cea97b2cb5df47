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

# q57_add_windows_compile_test(<name> <source>)
# Compiles a kernel-mode unit for Windows against mingw-w64's DDK with the km
# prelude, warning-free, so host and Windows builds accept the same code.
find_program(Q57_MINGW_CXX x86_64-w64-mingw32-g++-posix)
function(q57_add_windows_compile_test name source)
  if(NOT Q57_MINGW_CXX)
    return()
  endif()
  get_filename_component(stem ${source} NAME_WE)
  add_test(NAME ${name}
    COMMAND ${Q57_MINGW_CXX} -std=c++17 -Wall -Wextra -Werror
      -fno-exceptions -fno-rtti -fno-threadsafe-statics -ffreestanding -nostdinc++
      -D_AMD64_ -D_WIN64 -DNTDDI_VERSION=0x0A000000 -D_WIN32_WINNT=0x0A00
      -isystem /usr/share/mingw-w64/include/ddk
      -include ${CMAKE_SOURCE_DIR}/platform/km/mingw/km_prelude.h
      -c ${CMAKE_CURRENT_SOURCE_DIR}/${source}
      -o ${CMAKE_CURRENT_BINARY_DIR}/${stem}.windows.o)
endfunction()
