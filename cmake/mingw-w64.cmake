# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (scripts/windows).
# The POSIX-threads flavour of the compiler, whose C++ runtime Debian builds
# the mingw-w64 packages against.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORVANTA_MINGW x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER ${ORVANTA_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVANTA_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ORVANTA_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
