# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -DHEADER=<include> -DNAMESPACE=<ns> -P EmbedText.cmake
#
# Writes a C++ source that defines `const std::string_view <SYMBOL>` holding
# the bytes of INPUT exactly (UTF-8 text such as a Markdown guide), so a text
# the executable serves is edited as a document of its own rather than inside
# a string literal. The bytes go out as a character array: a raw string
# literal would break on its own delimiter and on the compiler's literal limit.
foreach(var INPUT OUTPUT SYMBOL HEADER NAMESPACE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedText.cmake needs -D${var}=...")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
# Sixteen bytes a line keeps the generated file readable in a diff viewer.
string(REGEX REPLACE "(................................)" "\\1\n    " bytes "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")

get_filename_component(input_name "${INPUT}" NAME)
set(text "// Generated from ${input_name} at build time; edit that file instead.\n")
string(APPEND text "#include \"${HEADER}\"\n\n")
string(APPEND text "namespace ${NAMESPACE} {\n\nnamespace {\n")
string(APPEND text "constexpr char kBytes[${byte_count} + 1] = {\n    ${bytes}'\\0'};\n")
string(APPEND text "}  // namespace\n\n")
string(APPEND text "const std::string_view ${SYMBOL}{kBytes, ${byte_count}};\n\n")
string(APPEND text "}  // namespace ${NAMESPACE}\n")

# Rewrite only on a change, so an unchanged guide recompiles nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
