# Fails the build when PROGRAM is LIMIT bytes or larger.
file(SIZE "${PROGRAM}" size)
get_filename_component(name "${PROGRAM}" NAME)
if(size GREATER_EQUAL LIMIT)
  message(FATAL_ERROR "${name} is ${size} bytes; it must stay under ${LIMIT}")
endif()
message(STATUS "${name}: ${size} bytes")
