# Writes a C++ source holding the bytes of CONFIG_FILE, so the configuration is
# part of the executable. Runs at build time, so editing the file rebuilds.
file(READ "${CONFIG_FILE}" bytes HEX)
string(LENGTH "${bytes}" hex_length)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${bytes}")
get_filename_component(name "${CONFIG_FILE}" NAME)
file(WRITE "${OUTPUT}.tmp" "#include \"embedded_config.h\"\n\nnamespace quillmere {\nnamespace {\nconst char kConfig[] = {${body} '\\0'};\n}\n\nstd::string_view embedded_config()\n{\n    return {kConfig, sizeof kConfig - 1};\n}\n\nstd::string embedded_config_name()\n{\n    return \"${name}\";\n}\n\n} // namespace quillmere\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
