# cmake -DSOURCE_DIR=DIR -DVERSION=X.Y [-DGIT=PROGRAM] -DTEMPLATE=FILE -DOUTPUT=FILE
#       -P WriteBuildVersion.cmake
# Writes the header that names the project's version and the commit the build
# was made from. Run at every build, so that a new commit shows without a new
# configure; the header is only rewritten when its content changes, so
# nothing is compiled again for an unchanged commit.
set(ZKT_BUILD_VERSION ${VERSION})
set(ZKT_BUILD_COMMIT "not built from a git checkout")
if(GIT)
    # A source tree that is not the top of its own checkout (a tarball
    # unpacked inside some other repository) has no commit of its own.
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
                    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE result ERROR_QUIET)
    if(result EQUAL 0)
        file(REAL_PATH "${top}" top)
        file(REAL_PATH "${SOURCE_DIR}" source)
    endif()
    if(result EQUAL 0 AND top STREQUAL source)
        execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                        OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                        RESULT_VARIABLE result ERROR_QUIET)
        execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                        OUTPUT_VARIABLE changes ERROR_QUIET)
        if(result EQUAL 0 AND changes STREQUAL "")
            set(ZKT_BUILD_COMMIT "commit ${commit}")
        elseif(result EQUAL 0)
            set(ZKT_BUILD_COMMIT "commit ${commit} with local changes")
        endif()
    endif()
endif()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
