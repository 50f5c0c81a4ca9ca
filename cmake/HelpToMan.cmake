# Makes a man page from a program's --help and the --help of every command
# under it, so that the page and the help are one text:
#   cmake -DPROGRAM=path -DNAME=tobj -DSECTION=1 -DOUTPUT=tobj.1 -P HelpToMan.cmake
# Commands are found in the "Subcommands:" list of each help, as CLI11 prints it.
foreach(var PROGRAM NAME SECTION OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "HelpToMan: -D${var}=... is missing")
  endif()
endforeach()

# The help of `PROGRAM ${ARGN} --help`, in *out.
function(help_of out)
  execute_process(COMMAND ${PROGRAM} ${ARGN} --help OUTPUT_VARIABLE text
                  RESULT_VARIABLE code ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "HelpToMan: ${PROGRAM} ${ARGN} --help failed (${code}): ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Text for roff: backslashes doubled as \e, and no line that starts a request.
function(roff_text out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The commands that a help lists.
function(commands_of out text)
  set(names "")
  if(text MATCHES "\nSubcommands:\n(.*)")
    string(REGEX REPLACE "\n\n.*" "" list "${CMAKE_MATCH_1}")
    string(REPLACE "\n" ";" lines "${list}")
    foreach(line IN LISTS lines)
      if(line MATCHES "^  ([A-Za-z0-9][A-Za-z0-9_-]*)")
        list(APPEND names "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

set(sections "")
# Appends the section of the command `${ARGN}` and those of its commands.
function(add_command)
  help_of(text ${ARGN})
  string(REPLACE ";" " " path "${NAME};${ARGN}")
  roff_text(body "${text}")
  set(sections "${sections}.SS \"${path}\"\n.nf\n${body}.fi\n")
  commands_of(subs "${text}")
  foreach(sub IN LISTS subs)
    add_command(${ARGN} ${sub})
  endforeach()
  set(sections "${sections}" PARENT_SCOPE)
endfunction()

help_of(top)
string(REGEX MATCH "^[^\n]*" summary "${top}")
roff_text(summary "${summary}")
roff_text(top_body "${top}")
commands_of(subs "${top}")
foreach(sub IN LISTS subs)
  add_command(${sub})
endforeach()

string(TOUPPER "${NAME}" title)
set(page ".TH ${title} ${SECTION} \"\" \"tobjlib\" \"tobjlib manual\"\n")
string(APPEND page ".SH NAME\n${NAME} \\- ${summary}\n")
string(APPEND page ".SH DESCRIPTION\n.nf\n${top_body}.fi\n")
if(NOT sections STREQUAL "")
  string(APPEND page ".SH COMMANDS\n${sections}")
endif()
file(WRITE "${OUTPUT}" "${page}")
