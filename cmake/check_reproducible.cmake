# Fails the build when PROGRAM carries something that changes with the time or the
# folder of the build, so that it would differ between two builds of the same
# sources: a link time in its PE header (TimeDateStamp, 4 bytes at 8 past the "PE"
# signature), or the path of the source or build folder (an assertion's __FILE__).
file(READ "${PROGRAM}" lfanew OFFSET 60 LIMIT 4 HEX)
string(SUBSTRING "${lfanew}" 0 2 b0)
string(SUBSTRING "${lfanew}" 2 2 b1)
string(SUBSTRING "${lfanew}" 4 2 b2)
math(EXPR at "0x${b2}${b1}${b0} + 8")
file(READ "${PROGRAM}" stamp OFFSET ${at} LIMIT 4 HEX)
get_filename_component(name "${PROGRAM}" NAME)
if(NOT stamp STREQUAL "00000000")
  message(FATAL_ERROR "${name} carries a link time (${stamp}); link it with --no-insert-timestamp")
endif()
foreach(folder IN ITEMS "${SOURCE_DIR}" "${BINARY_DIR}")
  string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" pattern "${folder}")
  file(STRINGS "${PROGRAM}" found REGEX "${pattern}" LIMIT_COUNT 1)
  if(found)
    message(FATAL_ERROR "${name} holds the build machine's folder ${folder}: ${found}")
  endif()
endforeach()
message(STATUS "${name}: no link time, no build folder")
