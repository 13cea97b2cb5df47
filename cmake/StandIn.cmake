# The stand-in's layers (host build only). A layer <name> under platform/<name>
# has up to four folders, each an include root of its own:
#   include/   the Windows headers it provides, under their Windows names
#   control/   its simulation controls, the test-facing API (namespace sim)
#   internal/  what it offers the layers above it, never product code
#   src/       its implementation
# and makes these targets:
#   q57_platform_<name>           what product code links: include/ and the
#                                 implementation, whole, so that the layer's
#                                 registration with the machine is kept (a
#                                 user module gets include/ alone)
#   q57_platform_<name>_control   adds control/, for tests
#   q57_platform_<name>_internal  adds internal/, for the layers above
#
# q57_stand_in_layer(<name> [SOURCES <files>...] [BELOW <layers>...])
# BELOW names the layers it builds on; dependencies run only downward.
function(q57_stand_in_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;BELOW" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  set(below_public "")
  set(below_internal "")
  foreach(layer IN LISTS L_BELOW)
    list(APPEND below_public q57_platform_${layer})
    list(APPEND below_internal q57_platform_${layer}_internal)
  endforeach()

  add_library(q57_platform_${name} INTERFACE)
  if(EXISTS ${dir}/include)
    target_include_directories(q57_platform_${name} SYSTEM INTERFACE ${dir}/include)
  endif()
  target_link_libraries(q57_platform_${name} INTERFACE ${below_public})

  if(L_SOURCES)
    add_library(q57_platform_${name}_impl STATIC ${L_SOURCES})
    target_include_directories(q57_platform_${name}_impl PRIVATE ${dir}/src)
    foreach(root control internal)
      if(EXISTS ${dir}/${root})
        target_include_directories(q57_platform_${name}_impl PRIVATE ${dir}/${root})
      endif()
    endforeach()
    target_link_libraries(q57_platform_${name}_impl
      PUBLIC ${below_public} Threads::Threads PRIVATE ${below_internal})
    if(EXISTS ${dir}/include)
      target_include_directories(q57_platform_${name}_impl SYSTEM PUBLIC ${dir}/include)
    endif()
    foreach(layer IN LISTS L_BELOW)
      target_link_libraries(q57_platform_${name}_impl PRIVATE q57_platform_${layer}_control)
    endforeach()
    # A user module (q57_user_module) gets the headers only: its Windows
    # calls resolve against the program that loads it, which holds the one
    # machine.
    target_link_libraries(q57_platform_${name} INTERFACE
      "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:Q57_USER_MODULE>>>:$<LINK_LIBRARY:WHOLE_ARCHIVE,q57_platform_${name}_impl>>")
  endif()

  add_library(q57_platform_${name}_control INTERFACE)
  if(EXISTS ${dir}/control)
    target_include_directories(q57_platform_${name}_control INTERFACE ${dir}/control)
  endif()
  target_link_libraries(q57_platform_${name}_control INTERFACE q57_platform_${name})
  foreach(layer IN LISTS L_BELOW)
    target_link_libraries(q57_platform_${name}_control INTERFACE q57_platform_${layer}_control)
  endforeach()

  add_library(q57_platform_${name}_internal INTERFACE)
  if(EXISTS ${dir}/internal)
    target_include_directories(q57_platform_${name}_internal INTERFACE ${dir}/internal)
  endif()
endfunction()
