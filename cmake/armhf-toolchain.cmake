# Cross-compiling for ARMv7 hard-float (Debian armhf) with Debian's cross
# compilers and the :armhf libraries installed beside the native ones
# (scripts/cross-armhf installs both).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# Libraries and their CMake files are found in the multiarch folders
# (/usr/lib/arm-linux-gnueabihf) through the library architecture above;
# pkg-config must look only there and in the architecture-free folder.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)

# Runs the built programs (tests, test discovery) here. They load Debian's
# armhf C library (libc6:armhf, beside the :armhf libraries), as on the box;
# with the cross compiler's copy (-L /usr/arm-linux-gnueabihf) every program
# that starts a thread crashes under qemu-arm 7.2.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)

# gcc notes on every std container passed by value that GCC 7.1 changed the
# ARM calling convention for; all of this build uses one compiler, so the
# change never matters here and the notes only bury real warnings.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
