# Fills in a manual page with the directories of the prefix it is installed
# to, each written @KEPTAB_BINDIR@, @KEPTAB_DATADIR@, @KEPTAB_DOCDIR@,
# @KEPTAB_MANDIR@ or @KEPTAB_LIBEXECDIR@. Used when the project is
# configured and again by "cmake --install", whose --prefix may name
# another prefix; the GNU directories come relative (or absolute) as
# GNUInstallDirs sets them.
function(keptab_fill_manual_page source output prefix bindir datadir docdir mandir
                                 libexecdir)
  foreach(dir BINDIR DATADIR DOCDIR MANDIR LIBEXECDIR)
    string(TOLOWER ${dir} name)
    set(path "${${name}}")
    if(NOT IS_ABSOLUTE "${path}")
      set(path "${prefix}/${path}")
    endif()
    # A plain hyphen is a typographic one to roff; paths want the minus sign.
    string(REPLACE "-" "\\-" KEPTAB_${dir} "${path}")
  endforeach()
  configure_file("${source}" "${output}" @ONLY)
endfunction()
