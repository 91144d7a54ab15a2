# Run by `cmake --install`: writes the desktop entry, which names the installed program by its full
# path (the desktop starts it without the prefix's bin folder on PATH), and installs it. Given:
# PELLIVAR_ENTRY (the entry configured at build time), PELLIVAR_BINDIR, PELLIVAR_DATADIR.
set(program "${CMAKE_INSTALL_PREFIX}/${PELLIVAR_BINDIR}/pellivar")
# Inside the Exec key's double quotes a backslash, quote, backquote or dollar takes a backslash;
# every backslash is then doubled again as the key's string value wants, and a % is doubled.
string(REPLACE "\\" "\\\\" quoted "${program}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
if(program MATCHES "[\n\r]")
  message(FATAL_ERROR "the install prefix must not hold a line break: ${CMAKE_INSTALL_PREFIX}")
endif()
file(READ "${PELLIVAR_ENTRY}" entry)
string(REPLACE "@PELLIVAR_EXEC@" "\"${quoted}\"" entry "${entry}")
get_filename_component(name "${PELLIVAR_ENTRY}" NAME)
get_filename_component(folder "${PELLIVAR_ENTRY}" DIRECTORY)
set(staged "${folder}/installed-entry/${name}")
file(WRITE "${staged}" "${entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${PELLIVAR_DATADIR}/applications" TYPE FILE FILES "${staged}")
