# Tests of Vornlearn: its records, allocator, passes, fitting and model file.
vorn_unit_test(trainer_allocator_test SOURCES trainer_allocator_test.cpp LIBS trainer_core)
vorn_unit_test(trainer_passes_test SOURCES trainer_passes_test.cpp LIBS trainer_core)
vorn_unit_test(trainer_fitting_test SOURCES trainer_fitting_test.cpp LIBS trainer_core)
vorn_unit_test(trainer_model_file_test SOURCES trainer_model_file_test.cpp LIBS trainer_core)
vorn_unit_test(trainer_command_line_test SOURCES trainer_command_line_test.cpp LIBS trainer_command_line)
# Runs the built program: golden digests, file structure, messages.
# The preloaded library of tests/cli makes memory run out at a chosen size.
vorn_unit_test(trainer_program_test SOURCES trainer_program_test.cpp LIBS vorn_process)
target_compile_definitions(trainer_program_test PRIVATE VORN_FAILING_NEW="$<TARGET_FILE:vorn_failing_new>")
add_dependencies(trainer_program_test Vornlearn vorn_failing_new)
