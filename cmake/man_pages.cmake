# Linux only: the manual pages, made from their scdoc sources.
find_program(SCDOC scdoc)
set(STEPTOOLS_MAN_PAGES opquery_multi.1 opquery.1 opquery_multi_responses.1 serial.1 steptools.7 steptools-devsim.1 steptools-report.1)
if(SCDOC)
  foreach(page ${STEPTOOLS_MAN_PAGES})
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${SCDOC} < ${PROJECT_SOURCE_DIR}/man/${page}.scd > ${CMAKE_BINARY_DIR}/man/${page}
      DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.scd VERBATIM)
    list(APPEND STEPTOOLS_MAN_OUTPUTS ${CMAKE_BINARY_DIR}/man/${page})
  endforeach()
  add_custom_target(man ALL DEPENDS ${STEPTOOLS_MAN_OUTPUTS})
else()
  message(WARNING "scdoc not found: no manual pages")
endif()
