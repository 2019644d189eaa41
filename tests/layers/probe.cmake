# One probe of a library's include view (build/layers/<VIEW>/): a file that
# includes ALLOWED compiles against it, and a file that includes FORBIDDEN,
# a header of a room the library may not use, is refused because the view
# has no such header. Run as cmake -DCXX=... -DLAYERS=... -DVIEW=...
# -DALLOWED=... -DFORBIDDEN=a.h,b.h -DOUT=... -P probe.cmake.
function(probe header out_rc out_text)
  set(src ${OUT}/${VIEW}.cpp)
  file(WRITE ${src} "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -I${LAYERS}/${VIEW} ${src}
    RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${OUT})
if(NOT IS_DIRECTORY ${LAYERS}/${VIEW})
  message(FATAL_ERROR "no view ${LAYERS}/${VIEW}")
endif()
probe(${ALLOWED} rc text)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${VIEW}: ${ALLOWED}, which it may include, does not compile:\n${text}")
endif()
string(REPLACE "," ";" FORBIDDEN "${FORBIDDEN}")
foreach(h ${FORBIDDEN})
  probe(${h} rc text)
  message("${VIEW}: #include \"${h}\"\n${text}")
  if(rc EQUAL 0)
    message(FATAL_ERROR "${VIEW} lets ${h} in")
  endif()
  # gcc: "h: No such file or directory"; clang: "'h' file not found".
  string(FIND "${text}" "${h}: No such file or directory" gcc)
  string(FIND "${text}" "'${h}' file not found" clang)
  if(gcc EQUAL -1 AND clang EQUAL -1)
    message(FATAL_ERROR "${VIEW}: ${h} failed for another reason than the view")
  endif()
endforeach()
