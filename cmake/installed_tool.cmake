# Fills in where an installed tool finds what it needs, from the
# directories of the prefix it is installed to: a script's
# PACKAGE_PARENT = "." becomes the directory that holds the keptab package,
# and keptab/cli.py's HELPERS = None the directory of keptab's helpers, each
# relative to the directory of the scripts, so that the installed tree can
# be moved whole.
# Used by "cmake --install", whose --prefix may name another prefix; the
# GNU directories come relative (or absolute) as GNUInstallDirs sets them.
function(keptab_fill_tool source output prefix bindir datadir libexecdir)
  foreach(dir bindir datadir libexecdir)
    if(NOT IS_ABSOLUTE "${${dir}}")
      set(${dir} "${prefix}/${${dir}}")
    endif()
  endforeach()
  file(RELATIVE_PATH package_parent "${bindir}" "${datadir}/keptab")
  file(RELATIVE_PATH helpers "${bindir}" "${libexecdir}/keptab")
  foreach(dir package_parent helpers)
    if("${${dir}}" STREQUAL "")
      set(${dir} ".")
    endif()
  endforeach()
  file(READ "${source}" text)
  get_filename_component(name "${source}" NAME)
  if(name STREQUAL "cli.py")
    set(line "\nHELPERS = None\n")
    set(filled "\nHELPERS = \"${helpers}\"\n")
  else()
    set(line "\nPACKAGE_PARENT = \".\"\n")
    set(filled "\nPACKAGE_PARENT = \"${package_parent}\"\n")
  endif()
  string(FIND "${text}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${source} has no line${line}to fill in")
  endif()
  string(REPLACE "${line}" "${filled}" text "${text}")
  file(WRITE "${output}" "${text}")
endfunction()
