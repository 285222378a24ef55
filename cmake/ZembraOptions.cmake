# Compiler warnings and the whole-build instrumentation options.

if(ZB_SANITIZE AND ZB_TSAN)
  message(FATAL_ERROR "ZB_SANITIZE and ZB_TSAN are mutually exclusive")
endif()
if(ZB_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ZB_FUZZ needs clang (libFuzzer)")
endif()

set(ZB_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wcast-align -Wpointer-arith
  -Wundef -Wvla -Wnull-dereference -Wdouble-promotion -Wmissing-declarations)

# Instrumentation applies to everything, so that the sanitizers also see the
# code of one library called from the other.
if(ZB_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZB_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(ZB_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# zb_target_warnings(target): our own targets build with the high warning set.
function(zb_target_warnings target)
  target_compile_options(${target} PRIVATE ${ZB_WARNINGS})
endfunction()

# Installed programs find the libraries relative to themselves
# ($ORIGIN/../lib), so that an installed tree runs from any prefix without
# LD_LIBRARY_PATH; the libraries set their own ($ORIGIN). RUNPATH rather than
# RPATH, so that LD_LIBRARY_PATH can still override it.
include(GNUInstallDirs)
file(RELATIVE_PATH ZB_BIN_TO_LIB "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
set(CMAKE_INSTALL_RPATH "$ORIGIN/${ZB_BIN_TO_LIB}")
add_link_options("LINKER:--enable-new-dtags")
