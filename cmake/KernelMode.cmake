# Kernel-mode code is freestanding in both builds: no exceptions, no RTTI,
# no C++ standard library beyond the freestanding headers. On the host the
# Windows headers come from the stand-in's kernel layers (base and km so far;
# never a user-mode layer); on Windows from mingw-w64's DDK with the km
# layer's prelude in front.

# Kernel-mode COM objects come from zeroed pool (the new operators of
# stdunk.h) and their constructors rely on it: -fno-lifetime-dse keeps g++
# from dropping the zeroing as a store to storage not yet alive.
set(Q57_KERNEL_CXX_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-lifetime-dse)

if(WIN32)
  set(Q57_DDK_INCLUDE "/usr/share/mingw-w64/include/ddk" CACHE PATH "mingw-w64 DDK headers")
  set(Q57_KM_PRELUDE "${CMAKE_SOURCE_DIR}/platform/km/mingw/km_prelude.h")
endif()

# q57_kernel_library(<name> <sources>...)
function(q57_kernel_library name)
  add_library(${name} STATIC ${ARGN})
  q57_kernel_target(${name})
endfunction()

function(q57_kernel_target name)
  target_compile_options(${name} PRIVATE ${Q57_KERNEL_CXX_FLAGS})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  # Headers that are the same in both builds.
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/platform/km/portable)
  if(WIN32)
    target_compile_options(${name} PRIVATE -ffreestanding -nostdinc++
      -include ${Q57_KM_PRELUDE})
    target_compile_definitions(${name} PUBLIC _AMD64_ _WIN64 NTDDI_VERSION=0x0A000000 _WIN32_WINNT=0x0A00)
    target_include_directories(${name} SYSTEM PUBLIC ${Q57_DDK_INCLUDE})
  else()
    target_link_libraries(${name} PUBLIC q57_platform_km)
  endif()
endfunction()
