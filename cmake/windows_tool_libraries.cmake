# The libraries of ferry.exe, under the names the native build gets from Debian's
# packages. Compiled ones (zlib from libz-mingw-w64-dev; libbzip2, libpng and
# libdivsufsort and libdeflate built by scripts/bootstrap.sh) are static archives in the 64-bit MinGW
# sysroot. The header-only ones (toml++, CLI11, nlohmann-json) are Debian's own
# headers: their folders are linked into one include folder of this build tree, so that
# the Linux system headers beside them in /usr/include stay out of sight.
set(ZLIB_USE_STATIC_LIBS ON)  # libz.a, not the import library of zlib1.dll
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(PNG REQUIRED)
find_library(FERRY_DIVSUFSORT_LIBRARY divsufsort REQUIRED)
find_path(FERRY_DIVSUFSORT_INCLUDE divsufsort.h REQUIRED)
find_library(FERRY_DEFLATE_LIBRARY libdeflate.a REQUIRED)
find_path(FERRY_DEFLATE_INCLUDE libdeflate.h REQUIRED)
add_library(PkgConfig::LIBDEFLATE INTERFACE IMPORTED)
target_link_libraries(PkgConfig::LIBDEFLATE INTERFACE ${FERRY_DEFLATE_LIBRARY})
target_include_directories(PkgConfig::LIBDEFLATE INTERFACE ${FERRY_DEFLATE_INCLUDE})
add_library(PkgConfig::DIVSUFSORT INTERFACE IMPORTED)
target_link_libraries(PkgConfig::DIVSUFSORT INTERFACE ${FERRY_DIVSUFSORT_LIBRARY})
target_include_directories(PkgConfig::DIVSUFSORT INTERFACE ${FERRY_DIVSUFSORT_INCLUDE})

set(ferry_header_folder ${CMAKE_BINARY_DIR}/debian-headers)
file(MAKE_DIRECTORY ${ferry_header_folder})
foreach(folder toml++ CLI nlohmann)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/bootstrap.sh")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${ferry_header_folder}/${folder} SYMBOLIC)
endforeach()
foreach(name CLI11::CLI11 nlohmann_json::nlohmann_json)
  add_library(${name} INTERFACE IMPORTED)
  target_include_directories(${name} SYSTEM INTERFACE ${ferry_header_folder})
endforeach()
# toml++ is used header-only (builder/CMakeLists.txt); its folder is the same.
include_directories(SYSTEM ${ferry_header_folder})
