# A program's resources from its .rc script, in both builds.
#
# q57_program_resources(<target> <script.rc> [NAME <module>])
# Windows: the script goes to windres and into the PE file's resources.
# Host: q57_host_rc (platform/gui/tools/rc) turns it into a C++ source that
# holds the resource table and registers it under <module> (the script's
# name without its extension unless NAME is given) before main; tests reach
# it with sim::ResourceModule("<module>"). The table lives in the program
# that links it, as resources live in their module, so <target> is the
# executable (a test program or the deliverable), never a library that
# another program links.
if(WIN32)
  enable_language(RC)
endif()

function(q57_program_resources target script)
  cmake_parse_arguments(R "" "NAME" "" ${ARGN})
  get_filename_component(script_path ${script} ABSOLUTE)
  if(WIN32)
    target_sources(${target} PRIVATE ${script_path})
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    message(FATAL_ERROR "q57_program_resources: ${target} is not an executable")
  endif()
  if(NOT R_NAME)
    get_filename_component(R_NAME ${script} NAME_WE)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${R_NAME}_resources.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND q57_host_rc --module ${R_NAME} --output ${out} --depfile ${out}.d ${script_path}
    DEPENDS q57_host_rc ${script_path}
    DEPFILE ${out}.d
    COMMENT "Resources of ${target} from ${script}"
    VERBATIM)
  # Its own object library, so that only the generated file sees the gui
  # layer's internal headers.
  add_library(${target}_${R_NAME}_resources OBJECT ${out})
  target_link_libraries(${target}_${R_NAME}_resources PRIVATE q57_platform_gui_internal)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_${R_NAME}_resources>)
endfunction()
