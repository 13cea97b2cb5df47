# User-mode code may use the C++ standard library. On the host the Windows
# headers come from the stand-in's user-mode layers (base, um, com, gui;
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
    # Any user library may end up inside a user module.
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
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

# q57_user_module(<name> SOURCES <files>... [LIBS <targets>...] DEF <file.def>)
# A DLL that programs load with LoadLibrary (a COM in-process server). The
# .def names its exports.
#   windows: a DLL named <name>.dll exporting what the .def lists, the C++
#            runtime linked in, so that it needs no mingw-w64 DLL.
#   host:    a shared object that the stand-in's LoadLibrary opens. It holds
#            no part of the stand-in: its Windows calls resolve against the
#            program that loads it, as a DLL's imports do. Only the .def's
#            names (and DllMain, the entry point) are visible to
#            GetProcAddress; everything else binds inside the module.
function(q57_user_module name)
  cmake_parse_arguments(M "" "DEF" "SOURCES;LIBS" ${ARGN})
  if(NOT M_DEF)
    message(FATAL_ERROR "q57_user_module(${name}): DEF is required")
  endif()
  get_filename_component(def ${M_DEF} ABSOLUTE)
  if(WIN32)
    add_library(${name} SHARED ${M_SOURCES} ${def})
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  else()
    add_library(${name} MODULE ${M_SOURCES})
    set_target_properties(${name} PROPERTIES Q57_USER_MODULE ON)
    q57_module_exports(${name} ${def})
  endif()
  set_target_properties(${name} PROPERTIES PREFIX "")
  q57_user_target(${name})
  target_link_libraries(${name} PRIVATE ${M_LIBS})
endfunction()

# The host's counterpart of a .def's EXPORTS: a linker version script.
function(q57_module_exports name def)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  file(STRINGS ${def} lines)
  set(exports DllMain)
  set(in_exports OFF)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ";.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    elseif(line MATCHES "^(LIBRARY|NAME|DESCRIPTION|VERSION|HEAPSIZE|STACKSIZE|SECTIONS)([ \t]|$)")
      set(in_exports OFF)
    elseif(line MATCHES "^EXPORTS([ \t]+(.*))?$")
      set(in_exports ON)
      set(line "${CMAKE_MATCH_2}")
    endif()
    if(in_exports AND line MATCHES "^([A-Za-z_][A-Za-z0-9_@]*)")
      list(APPEND exports ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES exports)
  list(JOIN exports ";\n    " globals)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports.map)
  file(CONFIGURE OUTPUT ${script} CONTENT "{\n  global:\n    ${globals};\n  local:\n    *;\n};\n")
  target_link_options(${name} PRIVATE -Wl,--version-script=${script})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${script})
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

# q57_com_target(<name>): user-mode code that uses COM (objbase.h); on the
# host it links the com layer.
function(q57_com_target name)
  if(WIN32)
    target_link_libraries(${name} PUBLIC ole32 uuid)
  else()
    target_link_libraries(${name} PUBLIC q57_platform_com)
  endif()
endfunction()
