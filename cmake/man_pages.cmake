# The man pages: written once in a small Markdown subset (man/*.md) and turned into roff at
# build time by man_roff (man/man_roff.cpp), into build/man/, then compressed beside it
# (NAME.N.gz, as Debian installs pages) when gzip is at hand. TOVARRA_MAN_PAGES_1 and
# TOVARRA_MAN_PAGES_5 list the files to install for each section.
add_executable(tovarra_man_roff ${PROJECT_SOURCE_DIR}/man/man_roff.cpp)
find_program(TOVARRA_GZIP gzip)
set(TOVARRA_MAN_PAGES_1 "")
set(TOVARRA_MAN_PAGES_5 "")
set(outputs "")
foreach(page tovarra.1 tovarra-irman-sim.1 tovarra-regsvr.1 tovarra-keys.5)
  string(REGEX REPLACE "^.*\\." "" section ${page})
  set(source ${PROJECT_SOURCE_DIR}/man/${page}.md)
  set(output ${PROJECT_BINARY_DIR}/man/${page})
  set(installed ${output})
  set(compress "")
  if(TOVARRA_GZIP)
    # -n: no name or time stamp inside, so the same page always compresses to the same bytes.
    set(installed ${output}.gz)
    set(compress COMMAND ${TOVARRA_GZIP} -9 -n -k -f ${output})
  endif()
  add_custom_command(OUTPUT ${output} ${installed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND tovarra_man_roff ${source} ${output} ${PROJECT_VERSION}
    ${compress}
    DEPENDS tovarra_man_roff ${source}
    COMMENT "Making the man page ${page}")
  list(APPEND TOVARRA_MAN_PAGES_${section} ${installed})
  list(APPEND outputs ${output} ${installed})
endforeach()
list(REMOVE_DUPLICATES outputs)
add_custom_target(tovarra_man_pages ALL DEPENDS ${outputs})
