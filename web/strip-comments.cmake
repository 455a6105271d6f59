# Writes INPUT to OUTPUT without its comments (cmake -P): the lines that are only
# a // comment in JavaScript, every /* */ comment in CSS. What the comments say
# is for whoever reads the source; a phone on a slow network needn't download it.
#   INPUT OUTPUT
file(READ ${INPUT} text)
if(INPUT MATCHES "\\.css$")
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/\n?" "" text "${text}")
else()
  string(REGEX REPLACE "(^|\n)[ \t]*//[^\n]*" "" text "${text}")
  string(REGEX REPLACE "^\n+" "" text "${text}")
endif()
file(WRITE ${OUTPUT} "${text}")
