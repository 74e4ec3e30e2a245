# Run with cmake -P by velomark_page_scripts(): writes OUTPUT, a header with
# one char array per "NAME=FILE" of ENTRIES (comma-separated). Every byte is
# written as an escape, so the text needs no quoting and stays exactly as in
# its file.
string(REPLACE "," ";" entries "${ENTRIES}")
set(text "// Made at build time from the .js files named below; edit those instead.\n")
string(APPEND text "#pragma once\n\nnamespace vm::scripts {\n")
foreach(entry ${entries})
  string(FIND "${entry}" "=" at)
  string(SUBSTRING "${entry}" 0 ${at} name)
  math(EXPR from "${at} + 1")
  string(SUBSTRING "${entry}" ${from} -1 file)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  # 32 bytes (128 characters of escapes) per line.
  string(LENGTH "${escaped}" length)
  set(lines "")
  set(at 0)
  while(at LESS length)
    string(SUBSTRING "${escaped}" ${at} 128 line)
    string(APPEND lines "\n    \"${line}\"")
    math(EXPR at "${at} + 128")
  endwhile()
  get_filename_component(fileName "${file}" NAME)
  string(APPEND text "\n// ${fileName}\ninline constexpr char ${name}[] =${lines};\n")
endforeach()
string(APPEND text "\n}  // namespace vm::scripts\n")
file(WRITE "${OUTPUT}" "${text}")
