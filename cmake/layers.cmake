# One static library per folder, yarrow_<folder>, that may use only the
# folders below it. Sources include headers as "folder/name.h"; each library
# compiles against an include view of its own (build/layers/<folder>/) that
# links in its own folder and the folders it may use, and nothing else, so an
# include of a header from above fails to compile.
#
#   yarrow_layer(FOLDER [USES folder...] [HEADERS folder/name.h...]
#                [EXCLUDE name.cpp...])
#
# USES: the folders below it that it builds on; HEADERS: single headers of
# another folder it may include; EXCLUDE: sources of the folder built
# elsewhere (a program's main, the simulated host).
function(yarrow_layer folder)
  cmake_parse_arguments(L "" "" "USES;HEADERS;EXCLUDE" ${ARGN})
  set(view ${CMAKE_BINARY_DIR}/layers/${folder})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(f ${folder} ${L_USES})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${f} ${view}/${f} SYMBOLIC)
  endforeach()
  foreach(h ${L_HEADERS})
    get_filename_component(_dir ${h} DIRECTORY)
    file(MAKE_DIRECTORY ${view}/${_dir})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${h} ${view}/${h} SYMBOLIC)
  endforeach()

  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  foreach(x ${L_EXCLUDE})
    list(REMOVE_ITEM _src ${CMAKE_SOURCE_DIR}/${folder}/${x})
  endforeach()
  add_library(yarrow_${folder} STATIC ${_src})
  target_include_directories(yarrow_${folder} PUBLIC ${view})
  foreach(f ${L_USES})
    target_link_libraries(yarrow_${folder} PUBLIC yarrow_${f})
  endforeach()
endfunction()
