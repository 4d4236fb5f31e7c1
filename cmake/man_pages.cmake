# The man pages: written once in a small Markdown subset (man/*.md) and turned into roff at
# build time by man_roff (man/man_roff.cpp), into build/man/. TOVARRA_MAN_PAGES lists them.
add_executable(tovarra_man_roff ${PROJECT_SOURCE_DIR}/man/man_roff.cpp)
set(TOVARRA_MAN_PAGES "")
foreach(page tovarra tovarra-irman-sim tovarra-regsvr)
  set(source ${PROJECT_SOURCE_DIR}/man/${page}.1.md)
  set(output ${PROJECT_BINARY_DIR}/man/${page}.1)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND tovarra_man_roff ${source} ${output} ${PROJECT_VERSION}
    DEPENDS tovarra_man_roff ${source}
    COMMENT "Making the man page ${page}(1)")
  list(APPEND TOVARRA_MAN_PAGES ${output})
endforeach()
add_custom_target(tovarra_man_pages ALL DEPENDS ${TOVARRA_MAN_PAGES})
