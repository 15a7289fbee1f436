# Writes one C++ file that includes every source of a translated game unit (their number follows the
# program's size), so the build can name a single output. Run with -DDIR=<unit folder> -DSTEM=<stem>
# -DOUT=<file>.
file(GLOB _parts RELATIVE ${DIR} ${DIR}/${STEM}_functions_*.cpp)
list(SORT _parts)
set(_text "// Generated at build time: the game unit's sources as one translation unit.\n")
foreach(p IN LISTS _parts ITEMS ${STEM}_tables.cpp)
  string(APPEND _text "#include \"${p}\"\n")
endforeach()
file(WRITE ${OUT}.part "${_text}")
file(RENAME ${OUT}.part ${OUT})
