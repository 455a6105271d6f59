# Writes index.html with the program's first screen on it (cmake -P, at build
# time): TEMPLATE FIRST_SCREEN OUTPUT. The screen's text is put, escaped for
# HTML, where the template's screen is empty.
file(READ ${TEMPLATE} page)
file(READ ${FIRST_SCREEN} screen)
string(REPLACE "&" "&amp;" screen "${screen}")
string(REPLACE "<" "&lt;" screen "${screen}")
string(REPLACE ">" "&gt;" screen "${screen}")
set(empty_screen "<pre id=\"screen\" role=\"log\" aria-live=\"polite\"></pre>")
string(FIND "${page}" "${empty_screen}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${TEMPLATE} has no empty screen to fill")
endif()
# A line feed straight after <pre> is dropped by the parser: one more keeps the
# screen's own.
string(REPLACE "${empty_screen}"
       "<pre id=\"screen\" role=\"log\" aria-live=\"polite\">\n${screen}</pre>" page "${page}")
file(WRITE ${OUTPUT} "${page}")
