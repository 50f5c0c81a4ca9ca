# What `cmake --install` puts under its prefix: the programs with their man
# pages and tobj's bash completion (both printed by the programs at build
# time), the library with its header and pkg-config file, the cluster manager
# library and the systemd units.
#
# Two components, which are the two Debian packages (TobjPackage.cmake): tobjlib
# (everything a node runs) and dev (the header, the pkg-config file and the
# libraries' unversioned links, for building against the library).
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME tobjlib)

set(TOBJ_MAN_DIR ${PROJECT_BINARY_DIR}/man)

# Installs the program `target` (which finds the libraries in ../lib) and its
# man page, which the program prints (--print-man) from its command line.
function(tobj_install_program target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(page ${TOBJ_MAN_DIR}/${target}.1)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DARGS=--print-man -DOUTPUT=${page}
            -P ${PROJECT_SOURCE_DIR}/cmake/ProgramOutput.cmake
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/ProgramOutput.cmake
    COMMENT "Man page of ${target}"
    VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# Shared libraries that find each other beside themselves.
function(tobj_install_library)
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endforeach()
  install(TARGETS ${ARGN} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT dev)
endfunction()

# A shared library loaded by its path (LoadLibraryA), installed in `dir`
# below the prefix: it finds the libraries of the library folder above it.
function(tobj_install_module target dir)
  file(RELATIVE_PATH up /${dir} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${up}")
  install(TARGETS ${target} LIBRARY DESTINATION ${dir} NAMELINK_SKIP)
endfunction()

# The public header, and the platform layer's Win32 headers that it includes,
# in a folder of their own so that no <windows.h> lands in the include folder.
install(FILES ${PROJECT_SOURCE_DIR}/include/tobjlib.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/platform/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tobjlib-platform COMPONENT dev
        FILES_MATCHING PATTERN "*.h")

# tobjlib.pc finds its prefix from where it lies, so it holds wherever
# `cmake --install --prefix` puts it.
file(RELATIVE_PATH TOBJ_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" TOBJ_PC_TO_PREFIX "${TOBJ_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/tobjlib.pc.in ${PROJECT_BINARY_DIR}/tobjlib.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tobjlib.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)

# Bash completion of a program, which the program prints (--print-completion
# bash) from its table of verbs: ${TOBJ_COMPLETION_DIR}/<program>, installed
# where bash-completion finds it by the command's name.
set(TOBJ_COMPLETION_DIR ${PROJECT_BINARY_DIR}/completion)
function(tobj_install_completion program)
  set(script ${TOBJ_COMPLETION_DIR}/${program})
  add_custom_command(
    OUTPUT ${script}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> "-DARGS=--print-completion;bash"
            -DOUTPUT=${script} -P ${PROJECT_SOURCE_DIR}/cmake/ProgramOutput.cmake
    DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/ProgramOutput.cmake
    COMMENT "Bash completion of ${program}"
    VERBATIM)
  add_custom_target(${program}_completion ALL DEPENDS ${script})
  install(FILES ${script} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endfunction()

# systemd units, with the path of tobj under the prefix of the install.
function(tobj_install_unit source)
  install(CODE "set(TOBJ_UNIT_SOURCE \"${source}\")
                set(TOBJ_UNIT_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
  install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallUnit.cmake)
endfunction()
