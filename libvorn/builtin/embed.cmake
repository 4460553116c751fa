# Writes the built-in model's bytes as a C++ array: cmake -DINPUT=... -DOUTPUT=... -P embed.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.new"
  "// Generated from libvorn/builtin/small-files.mdl by libvorn/builtin/embed.cmake.\n"
  "#include \"libvorn/builtin_model.h\"\n\n"
  "namespace vorn::builtin {\n\n"
  "alignas(8) extern const unsigned char ModelFileBytes[${size}] = {\n${bytes}\n};\n"
  "extern const size_t ModelFileSize = ${size};\n\n"
  "}  // namespace vorn::builtin\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
