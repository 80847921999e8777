# Third-party libraries built by scripts/bootstrap into ${PLOVEX_DEPS}/prefix.
set(DEPS_PREFIX ${PLOVEX_DEPS}/prefix)
if(NOT EXISTS ${DEPS_PREFIX}/lib/libgtest.a)
  message(FATAL_ERROR "Dependencies missing in ${DEPS_PREFIX}: run scripts/bootstrap")
endif()

function(plovex_import name lib)
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${lib}
    INTERFACE_INCLUDE_DIRECTORIES "${ARGN}")
endfunction()

plovex_import(dep::curl ${DEPS_PREFIX}/lib/libcurl.a ${DEPS_PREFIX}/include)
set_property(TARGET dep::curl PROPERTY INTERFACE_LINK_LIBRARIES
  ws2_32 crypt32 bcrypt secur32 wldap32 normaliz)
plovex_import(dep::jsoncpp ${DEPS_PREFIX}/lib/libjsoncpp.a ${DEPS_PREFIX}/include)
plovex_import(dep::tinyxml ${DEPS_PREFIX}/lib/libtinyxml.a ${DEPS_PREFIX}/include/tinyxml)
set_property(TARGET dep::tinyxml PROPERTY INTERFACE_COMPILE_DEFINITIONS TIXML_USE_STL)
plovex_import(dep::lzma ${DEPS_PREFIX}/lib/liblzmasdk.a ${DEPS_PREFIX}/include/lzma)
plovex_import(dep::gtest ${DEPS_PREFIX}/lib/libgtest.a ${DEPS_PREFIX}/include)
plovex_import(dep::gtest_main ${DEPS_PREFIX}/lib/libgtest_main.a ${DEPS_PREFIX}/include)
set_property(TARGET dep::gtest_main PROPERTY INTERFACE_LINK_LIBRARIES dep::gtest)
plovex_import(dep::gmock ${DEPS_PREFIX}/lib/libgmock.a ${DEPS_PREFIX}/include)
find_library(ZLIB_MINGW NAMES libz.a z REQUIRED)
add_library(dep::zlib INTERFACE IMPORTED GLOBAL)
set_property(TARGET dep::zlib PROPERTY INTERFACE_LINK_LIBRARIES ${ZLIB_MINGW})
set(SEVENZA_EXE ${DEPS_PREFIX}/bin/7za.exe)
