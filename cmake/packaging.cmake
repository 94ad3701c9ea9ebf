# The zip for the shop PC (cpack -G ZIP in the build folder): the program,
# its setup and uninstall scripts, every setting with its default, a
# README for installers and the licences of the libraries built in. Never
# the simulator: on the shop PC the maker's velmoext.dll sits beside the
# program. Only the "shop" component goes in, so nothing another
# subdirectory installs can slip into the package.
#
# The texts are written with CRLF line ends, as Notepad and cmd.exe expect.

set(velmo_package_texts ${CMAKE_BINARY_DIR}/package-texts)
function(velmo_package_text source destination)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/${source} ${velmo_package_texts}/${destination} @ONLY NEWLINE_STYLE CRLF)
endfunction()

velmo_package_text(setup.bat setup.bat)
velmo_package_text(uninstall.bat uninstall.bat)
velmo_package_text(env.example .env.example)
velmo_package_text(README.txt README.txt)
file(GLOB velmo_licenses RELATIVE ${CMAKE_SOURCE_DIR}/packaging CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/packaging/licenses/*.txt)
foreach(license IN LISTS velmo_licenses)
  velmo_package_text(${license} ${license})
endforeach()

install(TARGETS velmo-zel4-sidecar RUNTIME DESTINATION . COMPONENT shop)
install(PROGRAMS ${velmo_package_texts}/setup.bat ${velmo_package_texts}/uninstall.bat DESTINATION . COMPONENT shop)
install(FILES ${velmo_package_texts}/.env.example ${velmo_package_texts}/README.txt DESTINATION . COMPONENT shop)
install(DIRECTORY ${velmo_package_texts}/licenses/ DESTINATION licenses COMPONENT shop)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME velmo-zel4-sidecar)
set(CPACK_PACKAGE_VENDOR "Velmo ZEL4 Sidecar")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME velmo-zel4-sidecar-${PROJECT_VERSION}-win32)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};velmo_zel4_sidecar;shop;/")
set(CPACK_STRIP_FILES ON)
include(CPack)
