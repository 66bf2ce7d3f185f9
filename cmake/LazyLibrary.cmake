# ie_lazy_library(TARGET DEFINE PKG_PREFIX NAME): the libraries that pkg-config
# found as PKG_PREFIX are not linked into TARGET, which loads the one whose file
# name holds NAME on the first call (platform/system/ielazylib.h): TARGET gets
# their include folders and flags, and DEFINE as the name that library carries
# (its SONAME).
function(ie_lazy_library target define prefix name)
  set(soname)
  foreach(library ${${prefix}_LINK_LIBRARIES})
    get_filename_component(file ${library} NAME)
    if(NOT file MATCHES "${name}")
      continue()
    endif()
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library} OUTPUT_VARIABLE dump ERROR_QUIET)
    if(dump MATCHES "SONAME +([^\n ]+)")
      set(soname ${CMAKE_MATCH_1})
      break()
    endif()
  endforeach()
  if(NOT soname)
    message(FATAL_ERROR "no SONAME found in ${${prefix}_LINK_LIBRARIES}")
  endif()
  target_include_directories(${target} SYSTEM PRIVATE ${${prefix}_INCLUDE_DIRS})
  target_compile_options(${target} PRIVATE ${${prefix}_CFLAGS_OTHER})
  target_compile_definitions(${target} PRIVATE ${define}="${soname}")
  target_link_libraries(${target} PRIVATE iesystem)
endfunction()
