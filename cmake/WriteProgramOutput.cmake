# cmake -DPROGRAM=FILE [-DARGUMENTS=A;B] -DOUTPUT=FILE -P WriteProgramOutput.cmake
# Runs PROGRAM and writes its standard output to OUTPUT; a failing program
# fails the build and leaves no half-written file behind.
execute_process(COMMAND ${PROGRAM} ${ARGUMENTS}
                OUTPUT_FILE ${OUTPUT}.part
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE ${OUTPUT}.part)
    message(FATAL_ERROR "${PROGRAM} ${ARGUMENTS} failed: ${result}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
