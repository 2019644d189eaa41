# One static library per folder, yarrow_<folder> (a room of platform/ is
# yarrow_platform_<room>), that may use only the folders below it. Sources
# include headers as "folder/name.h" ("platform/room/name.h"); each library
# compiles against an include view of its own (build/layers/<library>/) that
# links in its own folder and the folders it may use, and nothing else, so an
# include of a header from above fails to compile. yarrow_layer_view(lib)
# gives a test or a bench that library's view to compile against;
# yarrow_entry_view gives a program's entry a view of its own.
#
#   yarrow_layer(FOLDER [USES folder...] [HEADERS folder/name.h...]
#                [EXCLUDE name.cpp...])
#
# The rule as CMakeLists.txt sets it, top down (README.md has it drawn):
#   app -> door comm screen bbsdata mtask + the face of platform (pc.h,
#   base/pc_facts.h); console -> bbsdata base + the face, the attach
#   headers of sysop, the terminal console's header; door -> comm screen
#   mtask; comm (+ base/uart_regs.h), screen, mtask, bbsdata -> the face
#   platform/machine -> host sysop base + linux/linux_host.h
#   platform/linux -> line console host sysop base
#   platform/line, platform/console -> host sysop base;  host -> sysop base
#   sysop -> base. Each program's entry has a view of its own with the
#   rooms it wires (yarrow_entry_view). tests/layers/probe.cmake checks
#   every view.
#
# USES: the folders below it that it builds on; HEADERS: single headers of
# another folder it may include; EXCLUDE: sources of the folder built
# elsewhere (a program's main, the simulated host).
function(yarrow_layer_name folder out)
  string(REPLACE "/" "_" _name "yarrow_${folder}")
  set(${out} ${_name} PARENT_SCOPE)
endfunction()

# Makes the include view build/layers/<name>/: links to the folders and the
# single headers given, and nothing else.
function(yarrow_view name)
  cmake_parse_arguments(V "" "" "FOLDERS;HEADERS" ${ARGN})
  set(view ${CMAKE_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(f ${V_FOLDERS} ${V_HEADERS})
    # A header of a folder the view already holds is there: a link made
    # through the folder's link would land in the source tree.
    set(_held FALSE)
    foreach(d ${V_FOLDERS})
      string(FIND "${f}" "${d}/" _at)
      if(_at EQUAL 0)
        set(_held TRUE)
      endif()
    endforeach()
    if(_held)
      continue()
    endif()
    get_filename_component(_dir ${f} DIRECTORY)
    file(MAKE_DIRECTORY ${view}/${_dir})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${f} ${view}/${f} SYMBOLIC)
  endforeach()
endfunction()

function(yarrow_layer folder)
  cmake_parse_arguments(L "" "" "USES;HEADERS;EXCLUDE" ${ARGN})
  yarrow_layer_name(${folder} lib)
  yarrow_view(${lib} FOLDERS ${folder} ${L_USES} HEADERS ${L_HEADERS})

  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  foreach(x ${L_EXCLUDE})
    list(REMOVE_ITEM _src ${CMAKE_SOURCE_DIR}/${folder}/${x})
  endforeach()
  add_library(${lib} STATIC ${_src})
  # The view is the library's own: a library above sees only its own view,
  # never the views of the libraries it links.
  target_include_directories(${lib} PRIVATE ${CMAKE_BINARY_DIR}/layers/${lib})
  foreach(f ${L_USES})
    yarrow_layer_name(${f} used)
    target_link_libraries(${lib} PUBLIC ${used})
  endforeach()
endfunction()

function(yarrow_layer_view target lib)
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/layers/${lib})
endfunction()

# A program's entry compiles against a view of its own: the folders and the
# rooms it wires together, and no others.
#   yarrow_entry_view(TARGET [FOLDERS folder...] [HEADERS folder/name.h...])
function(yarrow_entry_view target)
  yarrow_view(${target} ${ARGN})
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/layers/${target})
endfunction()
