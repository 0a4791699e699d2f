# Installs the libraries as the CMake package `norv_profile`:
#   find_package(norv_profile CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE norv_profile::norv_profile norv_profile::store)
# The profile file reader and writer (norv_profile::io) and the benchmark workload
# (norv_profile::workload) come with it where the build has them, as the components io and
# workload: find_package(norv_profile CONFIG REQUIRED COMPONENTS io) fails without them.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(NORV_PROFILE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/norv_profile)

install(TARGETS norv_package EXPORT norv_packageTargets)
# The store is a core library as the analyses are: norv_profile::store comes with every install.
install(TARGETS norv_profile norv_profile_store EXPORT norv_profileTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY norv-package/include/ norv-profile/include/ norv-profile-store/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Two export sets, because the two targets live in two namespaces.
install(EXPORT norv_packageTargets NAMESPACE norv_package:: DESTINATION ${NORV_PROFILE_CMAKE_DIR})
install(EXPORT norv_profileTargets NAMESPACE norv_profile:: DESTINATION ${NORV_PROFILE_CMAKE_DIR})

# A set each for the components, so that the package loads each only where it was installed.
set(NORV_PROFILE_COMPONENTS)
foreach(component IN ITEMS io workload)
  if(TARGET norv_profile_${component})
    list(APPEND NORV_PROFILE_COMPONENTS ${component})
    install(TARGETS norv_profile_${component} EXPORT norv_profile_${component}Targets
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
    install(EXPORT norv_profile_${component}Targets NAMESPACE norv_profile::
            DESTINATION ${NORV_PROFILE_CMAKE_DIR})
  endif()
endforeach()
if(TARGET norv_profile_io)
  install(DIRECTORY norv-profile-io/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
if(TARGET norv_profile_workload)
  install(DIRECTORY workload/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

configure_package_config_file(cmake/norv_profileConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/norv_profileConfig.cmake
                              INSTALL_DESTINATION ${NORV_PROFILE_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/norv_profileConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/norv_profileConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/norv_profileConfigVersion.cmake
        DESTINATION ${NORV_PROFILE_CMAKE_DIR})
