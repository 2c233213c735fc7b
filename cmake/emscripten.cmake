# Builds natjoin to WebAssembly with the Emscripten found on PATH: its own
# toolchain file lies beside emcc, wherever Emscripten is installed.
find_program(NATJOIN_EMCC emcc REQUIRED)
get_filename_component(natjoin_emcc_real "${NATJOIN_EMCC}" REALPATH)
get_filename_component(natjoin_emscripten_root "${natjoin_emcc_real}" DIRECTORY)
include("${natjoin_emscripten_root}/cmake/Modules/Platform/Emscripten.cmake")
