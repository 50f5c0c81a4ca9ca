# Checks that each program of PROGRAMS carries no copy of the library: it loads
# libtobjlib.so (a NEEDED entry, read with OBJDUMP -p), defines none of the
# EXPORTS and no global symbol of the library's internal archive CORE (the
# diagnostic log and every other operation that holds or reaches the library's
# state). What it may define of the library is tobjlib_rules, which holds none.
# The names of the symbols of FILE whose type letter is one of TYPES.
function(symbols_of out file types)
  execute_process(COMMAND ${NM} --defined-only ${file} OUTPUT_VARIABLE listing
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${file}: ${status}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]+ [${types}] ([^ \t]+)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# What the core defines for the other objects of the library; in a program
# they would all be local (the library hides them), so any type counts there.
symbols_of(core ${CORE} TDBR)
list(LENGTH core core_count)
if(core_count LESS 10)
  message(FATAL_ERROR "${CORE} defines only ${core_count} global symbols: not the library's core")
endif()
set(forbidden ${core} ${EXPORTS})

set(failures "")
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND ${OBJDUMP} -p ${program} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${program} failed: ${status}")
  endif()
  if(NOT headers MATCHES "NEEDED +libtobjlib\\.so")
    string(APPEND failures "\n  ${program} does not load libtobjlib.so")
  endif()
  symbols_of(defined ${program} TtDdBbRr)
  set(copied ${forbidden})
  list(REMOVE_ITEM copied "")
  set(kept ${copied})
  if(defined)
    list(REMOVE_ITEM kept ${defined})
  endif()
  list(REMOVE_ITEM copied ${kept})
  if(copied)
    list(JOIN copied " " shown)
    string(APPEND failures "\n  ${program} defines the library's own: ${shown}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "a copy of the library in a program:${failures}")
endif()
message(STATUS "${PROGRAMS}: libtobjlib.so only (${core_count} internal symbols checked)")
