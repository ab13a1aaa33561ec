# gmsh's library is GPL: only modelgen may link it, never the converter, the
# window or the solver program. Checked on the built programs' dynamic
# dependencies. Run with -DPROGRAMS="a;b;c" -DMODELGEN=path.
foreach(program ${PROGRAMS})
    execute_process(COMMAND ldd ${program} OUTPUT_VARIABLE libraries RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "ldd ${program} failed")
    endif()
    if(libraries MATCHES "libgmsh")
        message(FATAL_ERROR "${program} links gmsh's library:\n${libraries}")
    endif()
endforeach()
execute_process(COMMAND ldd ${MODELGEN} OUTPUT_VARIABLE libraries)
if(NOT libraries MATCHES "libgmsh")
    message(FATAL_ERROR "${MODELGEN} does not link gmsh's library; the check would prove nothing")
endif()
