# User-mode code may use the C++ standard library. On the host the Windows
# headers come from the stand-in's user-mode layers (base and um so far;
# never a kernel layer); on Windows from mingw-w64.

# q57_user_library(<name> <sources>...)
function(q57_user_library name)
  add_library(${name} STATIC ${ARGN})
  q57_user_target(${name})
endfunction()

function(q57_user_target name)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PUBLIC UNICODE _UNICODE)
  if(WIN32)
    target_compile_definitions(${name} PUBLIC _WIN32_WINNT=0x0A00 WINVER=0x0A00)
  else()
    target_link_libraries(${name} PUBLIC q57_platform_um)
  endif()
endfunction()

# q57_setupapi_target(<name>): user-mode code that finds devices through
# SetupAPI; on the host it links the setupapi layer.
function(q57_setupapi_target name)
  if(WIN32)
    target_link_libraries(${name} PUBLIC setupapi)
  else()
    target_link_libraries(${name} PUBLIC q57_platform_setupapi)
  endif()
endfunction()

# q57_gui_library(<name> <sources>...): user-mode code with windows, messages
# and drawing; on the host it links the gui layer, which brings winuser.h and
# wingdi.h onto its include path.
function(q57_gui_library name)
  q57_user_library(${name} ${ARGN})
  q57_gui_target(${name})
endfunction()

function(q57_gui_target name)
  if(WIN32)
    target_link_libraries(${name} PUBLIC user32 gdi32)
  else()
    target_link_libraries(${name} PUBLIC q57_platform_gui)
  endif()
endfunction()
