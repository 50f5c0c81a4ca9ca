# Windows DLLs of the library: named without the "lib" prefix, with an export
# table written from a list of names, so that the list is the one place that
# says what a DLL exports.

# tobjlib_windows_exports(TARGET DLL_NAME EXPORT...): TARGET becomes DLL_NAME and
# exports exactly the EXPORTs, by their undecorated names (the C calling
# convention). The .def file is written into the target's binary folder.
function(tobjlib_windows_exports target dll_name)
  list(JOIN ARGN "\n    " names)
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
  file(CONFIGURE OUTPUT ${def}
       CONTENT "LIBRARY \"${dll_name}\"\nEXPORTS\n    ${names}\n" @ONLY)
  get_filename_component(stem ${dll_name} NAME_WE)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${stem})
  target_sources(${target} PRIVATE ${def})
endfunction()
