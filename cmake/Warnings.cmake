# Warnings are errors everywhere in our own code.
add_library(tolvane_warnings INTERFACE)
target_compile_options(tolvane_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Werror
  -Wno-missing-field-initializers
  # At -O3 GCC 12 reports impossible sizes, bounds and overlaps inside libstdc++'s own string copies (fixed in
  # GCC 13); left on, a Release build would stop on code that has no such copy.
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>,$<CONFIG:Release>>:-Wno-stringop-overflow;-Wno-stringop-overread;-Wno-restrict;-Wno-array-bounds>)
