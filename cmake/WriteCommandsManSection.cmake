# cmake -DPROGRAM=FILE -DOUTPUT=FILE -P WriteCommandsManSection.cmake
# Writes a help2man include whose [COMMANDS] section holds the --help of each
# subcommand of PROGRAM (and of theirs), so that the man page lists every
# option of every command.

function(zkt_help_of arguments out)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ${PROGRAM} ${arguments} --help
                    OUTPUT_VARIABLE text RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${PROGRAM} ${arguments} --help failed: ${result}")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The names listed under "Subcommands:" in a --help text.
function(zkt_subcommands text out)
    set(names)
    string(REGEX MATCH "Subcommands:\n(  [a-z][^\n]*\n)+" block "${text}")
    string(REGEX MATCHALL "\n  [a-z][a-z-]*" found "${block}")
    foreach(name IN LISTS found)
        string(STRIP "${name}" name)
        list(APPEND names ${name})
    endforeach()
    set(${out} ${names} PARENT_SCOPE)
endfunction()

# The text as roff: backslashes escaped, no line read as a request.
function(zkt_roff text out)
    string(REPLACE "\\" "\\e" text "${text}")
    string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(page "[COMMANDS]\n")
zkt_help_of("" top)
zkt_subcommands("${top}" commands)
foreach(command IN LISTS commands)
    zkt_help_of("${command}" help)
    zkt_roff("${help}" roff)
    string(APPEND page ".SS \"${command}\"\n.nf\n${roff}.fi\n")
    zkt_subcommands("${help}" inner)
    foreach(sub IN LISTS inner)
        zkt_help_of("${command};${sub}" help)
        zkt_roff("${help}" roff)
        string(APPEND page ".SS \"${command} ${sub}\"\n.nf\n${roff}.fi\n")
    endforeach()
endforeach()
file(WRITE ${OUTPUT}.part "${page}")
file(RENAME ${OUTPUT}.part ${OUTPUT})
