# The shift report, on both systems. It reads records with RapidJSON (Debian's rapidjson-dev,
# header-only, parsing in place: about four times the speed of the records' own library)
# and compressed ones with zlib. As for nlohmann/json, the cross compiler gets a copy of the
# headers in the build tree, never the host's /usr/include.
find_path(RAPIDJSON_DIR rapidjson/document.h NO_CMAKE_FIND_ROOT_PATH REQUIRED)
steptools_program(steptools-report report/steptools_report.cpp report/step_run.cpp report/shift_figures.cpp
  report/record_input.cpp report/report_text.cpp report/report_json.cpp report/report_html.cpp
  common/os/standard_input_${OS}.cpp)
target_include_directories(steptools-report PRIVATE common report)
target_link_libraries(steptools-report PRIVATE steplink steptools_record)  # the records' time format
if(WIN32)
  file(COPY ${RAPIDJSON_DIR}/rapidjson DESTINATION ${CMAKE_BINARY_DIR}/rapidjson-include)
  file(COPY ${NLOHMANN_JSON_DIR}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/json-include)
  target_include_directories(steptools-report SYSTEM PRIVATE ${CMAKE_BINARY_DIR}/rapidjson-include
    ${CMAKE_BINARY_DIR}/json-include)
  find_library(ZLIB_STATIC libz.a REQUIRED)  # linked in: the zip carries no zlib1.dll
  target_link_libraries(steptools-report PRIVATE ${ZLIB_STATIC})
else()
  find_package(ZLIB REQUIRED)
  target_link_libraries(steptools-report PRIVATE ZLIB::ZLIB)
endif()
