# Fails the build when the engine stub is too large or contains the package marker
# (0x77 0x77 followed by the little-endian u32 0x48295467): the engine would then
# find the marker inside itself instead of in front of its package.
file(SIZE "${STUB}" size)
if(size GREATER_EQUAL LIMIT)
  message(FATAL_ERROR "ferry-stub.exe is ${size} bytes; it must stay under ${LIMIT}")
endif()
file(READ "${STUB}" hex HEX)
# One byte per token, so a match can only start on a byte boundary.
string(REGEX REPLACE "(..)" "\\1 " bytes "${hex}")
string(FIND "${bytes}" "77 77 67 54 29 48 " at)
if(NOT at EQUAL -1)
  math(EXPR offset "${at} / 3")
  message(FATAL_ERROR "ferry-stub.exe contains the package marker at offset ${offset}")
endif()
message(STATUS "ferry-stub.exe: ${size} bytes, free of the package marker")
