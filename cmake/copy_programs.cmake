# Copies each of FILES that exists into TARGET_DIR when it differs from the copy there
# (a missing one is left out: a native build without the cross tree has none, and
# ferry then says where it looked).
file(MAKE_DIRECTORY ${TARGET_DIR})
foreach(f IN LISTS FILES)
  if(f AND EXISTS ${f})
    get_filename_component(name ${f} NAME)
    execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${f} ${TARGET_DIR}/${name})
  endif()
endforeach()
