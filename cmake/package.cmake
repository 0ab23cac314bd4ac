# Linux only: the Debian package, made by CPack from the install.
set(CPACK_PACKAGE_NAME steptools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "steptools developers <steptools@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test-station step programs for serial and Telnet devices")
set(CPACK_PACKAGE_DESCRIPTION "Four small console programs that a production test station starts once per
test step: they talk to the device under test over a serial port or Telnet,
may ask the operator through popups, check the reply and print one verdict
line. Also a device simulator for trying steps without hardware.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
include(CPack)
