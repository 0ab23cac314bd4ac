# Linux only: the device simulator (for the demo, the tests and the benchmarks) and the
# benchmarks' helpers.
steptools_program(devsim devsim/devsim.cpp devsim/device_rules.cpp devsim/sim_link.cpp devsim/pty_link.cpp
  devsim/telnet_link.cpp)
target_include_directories(devsim PRIVATE common)
# The Telnet codec and the port folder's lookup come from the serial topic.
target_link_libraries(devsim PRIVATE steplink steptools_serial)

# The floor that the benchmarks compare the programs with, and their memory gauge.
add_executable(bench_floor bench/floor.c)
add_executable(bench_peak_rss bench/peak_rss.c)
