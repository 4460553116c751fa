# Tests of Vornlearn: its records, allocator, passes, fitting and model file.
