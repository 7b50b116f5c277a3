# Copies one text document with substitutions, at build time:
#   cmake -DSASH_INPUT=<file> -DSASH_OUTPUT=<file> -DSASH_PAIRS=<pairs.cmake> -P replace_text.cmake
# The pairs file sets SASH_REPLACE_COUNT and SASH_REPLACE_FROM_<i> /
# SASH_REPLACE_TO_<i>. All pairs are applied in one pass over the original
# text: a replacement is never searched again, so a new value that contains
# an old one (an origin "https://app.example.org" for "example.org") is
# not replaced twice. Where two texts to replace overlap, the earlier pair wins.

cmake_minimum_required(VERSION 3.25)
include("${SASH_PAIRS}")
file(READ "${SASH_INPUT}" text)

# Each found text first becomes a marker made of two control characters that
# no document holds, then each marker becomes its new value.
string(ASCII 26 edge)
string(ASCII 27 fill)
if(text MATCHES "[${edge}${fill}]")
  message(FATAL_ERROR "${SASH_INPUT} holds the control character U+001A or U+001B")
endif()

if(SASH_REPLACE_COUNT GREATER 0)
  math(EXPR last "${SASH_REPLACE_COUNT} - 1")
  set(marker "${edge}")
  foreach(i RANGE ${last})
    string(APPEND marker "${fill}")
    set(marker_${i} "${marker}${edge}")
    if(SASH_REPLACE_FROM_${i} STREQUAL "")
      message(FATAL_ERROR "an empty text cannot be replaced")
    endif()
    if(SASH_REPLACE_FROM_${i} MATCHES "[${edge}${fill}]" OR SASH_REPLACE_TO_${i} MATCHES "[${edge}${fill}]")
      message(FATAL_ERROR "a replacement text holds the control character U+001A or U+001B")
    endif()
    string(REPLACE "${SASH_REPLACE_FROM_${i}}" "${marker_${i}}" text "${text}")
  endforeach()
  foreach(i RANGE ${last})
    string(REPLACE "${marker_${i}}" "${SASH_REPLACE_TO_${i}}" text "${text}")
  endforeach()
endif()

file(WRITE "${SASH_OUTPUT}" "${text}")
