# The CPU gate test runs the programs and a small C caller of the signature
# interface under qemu-user with emulated CPU models; it skips when
# qemu-x86_64 is not installed (scripts/deps.sh qemu installs it).
add_executable(cpu_gate_probe ${CMAKE_CURRENT_LIST_DIR}/cpu_gate_probe.c)
target_link_libraries(cpu_gate_probe PRIVATE zor)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/cpu_gate_probe.c PROPERTIES
                            COMPILE_OPTIONS "-mno-avx;-mno-pclmul")
target_compile_definitions(test_cpu_gate PRIVATE ZOR_CPU_PROBE="$<TARGET_FILE:cpu_gate_probe>")
add_dependencies(test_cpu_gate cpu_gate_probe)
