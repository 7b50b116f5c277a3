# Checks of the release settings that are compiled into the program, made when
# the build is configured: a setting of the wrong shape would otherwise be
# taken as it stands and show only at run time, as addresses with "//" in
# them or a key nobody can use.
#
# The top-level CMakeLists.txt includes this file and calls
# velto_check_build_settings(). Run as a script, it checks the settings given
# on its command line, which is how the tests try it:
#
#   cmake -DVELTO_SERVICE_ORIGIN=https://velto.example -DVELTO_UPDATER_PUBKEY=... -P build_settings.cmake

# Sets <reason_var> to why the origin is not "scheme://host[:port]", or to
# nothing. The scheme is https, or http, which configures but is refused at
# start-up. The host is a DNS name or an IPv4 address in lower case, as an
# origin is written: the application identifier is made of its labels, and
# pages report their origins in lower case.
function(velto_origin_problem origin reason_var)
  set(reason "")
  if(NOT origin MATCHES "^(https?)://(.*)$")
    set(reason "it does not begin with https:// (or http://)")
  else()
    set(rest "${CMAKE_MATCH_2}")
    if(rest MATCHES "[/?#]")
      set(reason "it has a path, a query, a fragment or a trailing slash")
    elseif(NOT rest MATCHES "^([^:]*)(:(.*))?$")
      set(reason "it has more than one colon after the host")
    else()
      set(host "${CMAKE_MATCH_1}")
      set(has_port "${CMAKE_MATCH_2}")
      set(port "${CMAKE_MATCH_3}")
      set(label "[a-z0-9]([a-z0-9-]*[a-z0-9])?")
      if(NOT host MATCHES "^${label}(\\.${label})*$")
        set(reason "its host \"${host}\" is not a lower-case DNS name or IPv4 address")
      elseif(has_port)
        string(LENGTH "${port}" port_length)
        if(NOT port MATCHES "^[1-9][0-9]*$" OR port_length GREATER 5 OR port GREATER 65535)
          set(reason "its port \"${port}\" is not a number from 1 to 65535")
        endif()
      endif()
    endif()
  endif()
  set(${reason_var} "${reason}" PARENT_SCOPE)
endfunction()

# Decodes base64 text into a list of byte values in <bytes_var>; sets
# <reason_var> to why the text is not base64, or to nothing.
function(velto_base64_bytes text bytes_var reason_var)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  set(bytes "")
  set(reason "")
  string(LENGTH "${text}" length)
  math(EXPR remainder "${length} % 4")
  if(length EQUAL 0 OR NOT remainder EQUAL 0)
    set(reason "its length is not a positive multiple of 4")
  elseif(NOT text MATCHES "^[A-Za-z0-9+/]*(=|==)?$")
    set(reason "it holds characters other than A-Z, a-z, 0-9, + and /, or \"=\" other than at its end")
  else()
    math(EXPR last "${length} - 1")
    foreach(start RANGE 0 ${last} 4)
      set(group 0)
      set(padding 0)
      foreach(offset 0 1 2 3)
        math(EXPR at "${start} + ${offset}")
        string(SUBSTRING "${text}" ${at} 1 character)
        if(character STREQUAL "=")
          set(value 0)
          math(EXPR padding "${padding} + 1")
        else()
          string(FIND "${alphabet}" "${character}" value)
        endif()
        math(EXPR group "(${group} << 6) | ${value}")
      endforeach()
      math(EXPR count "3 - ${padding}")
      foreach(shift 16 8 0)
        if(count GREATER 0)
          math(EXPR byte "(${group} >> ${shift}) & 255")
          list(APPEND bytes ${byte})
          math(EXPR count "${count} - 1")
        endif()
      endforeach()
    endforeach()
  endif()
  set(${bytes_var} "${bytes}" PARENT_SCOPE)
  set(${reason_var} "${reason}" PARENT_SCOPE)
endfunction()

# Sets <reason_var> to why the key is not the base64 text of a minisign
# public-key file, or to nothing. Such a file has two lines: an untrusted
# comment, then the key itself in base64 (the algorithm "Ed", an 8-byte key
# id and the 32-byte public key).
function(velto_pubkey_problem key reason_var)
  velto_base64_bytes("${key}" bytes reason)
  if(NOT reason)
    set(file_text "")
    foreach(byte IN LISTS bytes)
      if(NOT (byte EQUAL 10 OR (byte GREATER_EQUAL 32 AND byte LESS 127)))
        set(reason "the file it holds is not printable ASCII text in lines ended by line feeds")
        break()
      endif()
      string(ASCII ${byte} character)
      string(APPEND file_text "${character}")
    endforeach()
  endif()
  if(NOT reason)
    if(NOT file_text MATCHES "^([^\n]*)\n([^\n]+)\n?$")
      set(reason "the file it holds does not have exactly two lines")
    else()
      set(comment "${CMAKE_MATCH_1}")
      set(key_line "${CMAKE_MATCH_2}")
      if(NOT comment MATCHES "^untrusted comment: ")
        set(reason "the file's first line does not begin with \"untrusted comment: \"")
      else()
        velto_base64_bytes("${key_line}" key_bytes key_reason)
        list(LENGTH key_bytes key_length)
        list(SUBLIST key_bytes 0 2 algorithm)
        if(key_reason OR NOT key_length EQUAL 42 OR NOT algorithm STREQUAL "69;100")
          set(reason "the file's second line is not the base64 text of an Ed25519 public key (42 bytes beginning with \"Ed\")")
        endif()
      endif()
    endif()
  endif()
  set(${reason_var} "${reason}" PARENT_SCOPE)
endfunction()

# Stops the configuration with a message that names the setting, its value
# and what is wrong with it.
function(velto_check_build_settings)
  if(DEFINED VELTO_SERVICE_ORIGIN)
    velto_origin_problem("${VELTO_SERVICE_ORIGIN}" reason)
    if(reason)
      message(FATAL_ERROR
        "VELTO_SERVICE_ORIGIN \"${VELTO_SERVICE_ORIGIN}\" is not an origin of the form scheme://host or "
        "scheme://host:port: ${reason}. Give it as, for example, https://panel.velto.ir")
    endif()
  endif()
  if(DEFINED VELTO_UPDATER_PUBKEY)
    velto_pubkey_problem("${VELTO_UPDATER_PUBKEY}" reason)
    if(reason)
      message(FATAL_ERROR
        "VELTO_UPDATER_PUBKEY is not the base64 text of a two-line minisign public-key file: ${reason}. "
        "Give the output of: base64 -w0 minisign.pub")
    endif()
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  velto_check_build_settings()
endif()
