# The hardening flags Debian builds its packages with (dpkg-buildflags with
# hardening=+all): fortified libc calls, a stack protector, format checks and
# full RELRO with immediate binding, so that the GOT is read-only before main
# runs. The fuzz and sanitizer builds keep their sanitizers' own settings:
# fortified calls hide the bounds AddressSanitizer checks.
if(NOT TOLVANE_FUZZ AND NOT TOLVANE_SANITIZE)
  # Fortify needs an optimised build; a Debug build gets the rest.
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>
                      -fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
