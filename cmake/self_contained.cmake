# QUORVEL_SELF_CONTAINED: shared libraries that need nothing but glibc at run
# time, for the Python wheel and the npm package. RE2, libcrypto, libstdc++
# and libgcc are linked from their static archives and hidden behind each
# library's version script (--exclude-libs,ALL keeps their symbols out of the
# dynamic symbol table), and the packaged copies are stripped (the build
# tree's keep their symbols, for debuggers and valgrind's suppressions).
#
# Included twice from the top-level CMakeLists.txt: with
# QUORVEL_SELF_CONTAINED_PART set to "dependencies" before the targets exist
# (so that every target picks up the static archives), and to "libraries"
# after them.

if(QUORVEL_SELF_CONTAINED_PART STREQUAL "dependencies")
  # pkg-config's imported RE2 target names the shared libre2; point it at an
  # archive of position-independent code instead. Debian's libre2.a will not
  # do: it is PIE code with local-exec TLS, which a shared object cannot hold.
  # scripts/build-pic-re2.sh builds one from Debian's source package of the
  # installed version; `make packages` passes it here. RE2 of that version
  # needs only pthreads besides libstdc++.
  set(QUORVEL_RE2_ARCHIVE "" CACHE FILEPATH
      "RE2 static archive of position-independent code (from scripts/build-pic-re2.sh)")
  if(NOT EXISTS "${QUORVEL_RE2_ARCHIVE}")
    message(FATAL_ERROR "QUORVEL_SELF_CONTAINED needs -DQUORVEL_RE2_ARCHIVE=<libre2.a of PIC code>; "
                        "scripts/build-pic-re2.sh DIR builds DIR/install/lib/libre2.a")
  endif()
  set_target_properties(PkgConfig::RE2 PROPERTIES
    INTERFACE_LINK_LIBRARIES "${QUORVEL_RE2_ARCHIVE};Threads::Threads")
  if(NOT OPENSSL_CRYPTO_LIBRARY MATCHES "\\.a$")
    message(FATAL_ERROR "QUORVEL_SELF_CONTAINED needs libcrypto.a (Debian: libssl-dev), found ${OPENSSL_CRYPTO_LIBRARY}")
  endif()
  return()
endif()

# The shared libraries that the packages carry. A library named here is linked
# self-contained, copied to ${QUORVEL_PACKAGE_LIBRARY_DIR} by the target
# package_libraries, and checked by the tests labelled "packaging".
set(QUORVEL_PACKAGED_LIBRARIES quorvel_ffi quorvel_check)

set(QUORVEL_PACKAGE_LIBRARY_DIR "${PROJECT_BINARY_DIR}/package-libs")
add_custom_target(package_libraries ALL)
add_custom_command(TARGET package_libraries POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUORVEL_PACKAGE_LIBRARY_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORVEL_PACKAGE_LIBRARY_DIR})
foreach(_lib IN LISTS QUORVEL_PACKAGED_LIBRARIES)
  # --gc-sections drops what the static archives hold but nothing reaches.
  target_link_options(${_lib} PRIVATE
    -static-libstdc++ -static-libgcc -Wl,--exclude-libs,ALL -Wl,--gc-sections)
  add_dependencies(package_libraries ${_lib})
  # The packages load the library by its plain name (libNAME.so), so the
  # copy is of the file itself and not of a symbolic link.
  add_custom_command(TARGET package_libraries POST_BUILD
    COMMAND ${CMAKE_STRIP} --strip-all -o ${QUORVEL_PACKAGE_LIBRARY_DIR}/$<TARGET_LINKER_FILE_NAME:${_lib}>
            $<TARGET_FILE:${_lib}>)
  if(QUORVEL_BUILD_TESTS)
    # Each library's version script is its LINK_DEPENDS; its globals are
    # what the packaged copy must export.
    get_target_property(_version_script ${_lib} LINK_DEPENDS)
    if(NOT _version_script)
      set(_version_script "")
    endif()
    add_test(NAME packaged_${_lib}_needs_only_glibc
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package/check_self_contained.sh
                     ${QUORVEL_PACKAGE_LIBRARY_DIR}/$<TARGET_LINKER_FILE_NAME:${_lib}> ${_version_script})
    set_tests_properties(packaged_${_lib}_needs_only_glibc PROPERTIES LABELS packaging)
  endif()
endforeach()

if(QUORVEL_BUILD_TESTS)
  # The packaged copy of libquorvel_ffi defines exactly the twelve exports.
  add_test(NAME packaged_quorvel_ffi_exports_only_twelve
           COMMAND ${PROJECT_SOURCE_DIR}/tests/ffi/check_exports.sh
                   ${QUORVEL_PACKAGE_LIBRARY_DIR}/libquorvel_ffi.so)
  set_tests_properties(packaged_quorvel_ffi_exports_only_twelve PROPERTIES LABELS packaging)
endif()
