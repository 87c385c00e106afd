# Writes one licence notice: a short text naming what it covers, then the
# given licence files one after another.
#   cmake -DOUTPUT=<file> -DHEADER=<text> -DINPUTS=<file;file...> -P WriteNotice.cmake
set(text "${HEADER}\n")
foreach(input IN LISTS INPUTS)
  file(READ "${input}" body)
  string(APPEND text "\n==============================================================================\n"
                     "${input}\n"
                     "==============================================================================\n\n"
                     "${body}")
endforeach()
file(WRITE "${OUTPUT}.tmp" "${text}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
