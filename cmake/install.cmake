# The install lays things out as Debian does: the programs under their own names, the
# modules in a private folder, the simulator as steptools-devsim.
install(TARGETS opquery_multi opquery opquery_multi_responses serial steptools-report RUNTIME DESTINATION bin)
install(TARGETS stepinet steppopup_gui LIBRARY DESTINATION ${STEPTOOLS_PRIVATE_LIBDIR})
install(PROGRAMS $<TARGET_FILE:devsim> DESTINATION bin RENAME steptools-devsim)
install(CODE "execute_process(COMMAND strip --strip-unneeded \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/steptools-devsim)")
foreach(page ${STEPTOOLS_MAN_OUTPUTS})
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\." "" section ${name})
  install(CODE "execute_process(COMMAND gzip -9nf -k ${page})")
  install(FILES ${page}.gz DESTINATION share/man/man${section})
endforeach()
install(FILES README.md DESTINATION share/doc/steptools)
install(DIRECTORY docs/ DESTINATION share/doc/steptools/docs)
install(FILES devsim/demo.rules examples/station.sh examples/multiup.sh examples/60-steptools-usb-serial.rules
  DESTINATION share/doc/steptools/examples)
install(FILES packaging/copyright DESTINATION share/doc/steptools)
install(CODE "execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog
                              OUTPUT_FILE ${CMAKE_BINARY_DIR}/changelog.gz)")
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION share/doc/steptools)
