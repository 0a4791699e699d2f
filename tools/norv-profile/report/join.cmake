# Writes OUTPUT, one classic script made of the ES modules MODULES (in an order where each comes
# after those it imports), so that the page stays one file that runs offline with no bundler while
# Node's test runner imports the same modules unchanged. Each module becomes a function of its
# own, its imports constants taken from the objects of the modules before it, its exports the
# object it returns. Only the forms the page uses are understood; anything else is refused here
# rather than left for the browser to choke on:
#   import { a, b } from './name.mjs';
#   export function f / export const C / export let v / export class K
cmake_minimum_required(VERSION 3.25)

set(joined "// Joined from tools/norv-profile/report/*.mjs by join.cmake; edit those files instead.\n")
string(APPEND joined "'use strict';\n\n(function () {\n  const modules = {};\n")
set(known)
foreach(module IN LISTS MODULES)
  get_filename_component(name ${module} NAME_WE)
  file(READ ${module} text)
  set(text "\n${text}")

  # Without the statements' semicolons, which would split the list of matches.
  string(REGEX MATCHALL "\nimport {[^}]*} from '\\./[A-Za-z_]+\\.mjs'" imports "${text}")
  foreach(import IN LISTS imports)
    string(REGEX REPLACE ".* from '\\./([A-Za-z_]+)\\.mjs'" "\\1" imported "${import}")
    if(import MATCHES "[A-Za-z0-9_] as ")
      message(FATAL_ERROR "${name}.mjs: renaming an import is not joined: ${import}")
    endif()
    if(NOT imported IN_LIST known)
      message(FATAL_ERROR "${name}.mjs imports ${imported}.mjs, which does not come before it")
    endif()
  endforeach()
  string(REGEX REPLACE "\nimport ({[^}]*}) from '\\./([A-Za-z_]+)\\.mjs';" "\nconst \\1 = modules.\\2;"
         text "${text}")

  set(exports)
  string(REGEX MATCHALL "\nexport (function|const|let|class) [A-Za-z_][A-Za-z0-9_]*" declarations
         "${text}")
  foreach(declaration IN LISTS declarations)
    string(REGEX REPLACE ".* " "" exported "${declaration}")
    list(APPEND exports ${exported})
  endforeach()
  string(REGEX REPLACE "\nexport (function|const|let|class) " "\n\\1 " text "${text}")

  if(text MATCHES "\n[ \t]*(import|export)[ \t{*][^\n]*")
    message(FATAL_ERROR "${name}.mjs: an import or export join.cmake does not understand: "
                        "${CMAKE_MATCH_0}")
  endif()
  list(JOIN exports ", " exported)
  if(exported)
    set(exported " ${exported} ")
  endif()
  string(APPEND joined "\n  // ---- ${name}.mjs\n  modules.${name} = (function () {${text}\n"
                       "  return {${exported}};\n  })();\n")
  list(APPEND known ${name})
endforeach()
string(APPEND joined "})();\n")
file(WRITE ${OUTPUT} "${joined}")
