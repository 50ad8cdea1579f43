# Fails the build when the engine stub (or another program of ours, STUB) imports a library outside ALLOWED (a comma-
# separated list of file names, compared without case). The stub runs elevated from
# folders that strangers can write to; a library it imports is mapped by the loader
# before the stub's first instruction, through the search order that tries the
# program's own folder first. Only libraries that Windows always maps from its own
# folder may be imported; every other one is loaded at run time by its full path.
# OBJDUMP is the cross toolchain's objdump; its "-p" listing names each import as
# "DLL Name: X".
cmake_policy(SET CMP0057 NEW)
execute_process(COMMAND "${OBJDUMP}" -p "${STUB}" OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot list the imports of ${STUB} with ${OBJDUMP}")
endif()
get_filename_component(name "${STUB}" NAME)
set(program "${name}")
string(TOLOWER "${ALLOWED}" allowed)
string(REPLACE "," ";" allowed "${allowed}")
string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
set(found "")
set(refused "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^DLL Name: *" "" name "${line}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" name)
  list(APPEND found ${name})
  if(NOT name IN_LIST allowed)
    list(APPEND refused ${name})
  endif()
endforeach()
# A listing without kernel32 means the listing was not understood, not that all is well.
if(NOT "kernel32.dll" IN_LIST found)
  message(FATAL_ERROR "no import of kernel32.dll found in the listing of ${STUB}: cannot check its imports")
endif()
if(refused)
  string(REPLACE ";" ", " refused "${refused}")
  message(FATAL_ERROR "${program} imports ${refused}: only ${ALLOWED} may be imported; "
                      "load other libraries at run time from the system folder (LoadSystemLibrary)")
endif()
list(REMOVE_DUPLICATES found)
string(REPLACE ";" ", " found "${found}")
message(STATUS "${program} imports only system-mapped libraries: ${found}")
