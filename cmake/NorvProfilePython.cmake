# Whether to build the Python package: by default where pybind11 and the system's Python 3 are
# found and the project is built for itself. A sanitized module cannot be loaded into an
# interpreter that is not, so sanitizer builds leave it out. The package needs the tool neither to
# build nor to run; its tests compare it with the tool where the tool is built.
set(NORV_PROFILE_PYTHON_DEFAULT OFF)
if(PROJECT_IS_TOP_LEVEL AND NOT NORV_PROFILE_SANITIZERS)
  # Debian's interpreter, which has Debian's pybind11 and NumPy; another python3 may come first
  # on PATH.
  if(NOT DEFINED Python_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python_EXECUTABLE /usr/bin/python3)
  endif()
  find_package(Python COMPONENTS Interpreter Development.Module QUIET)
  if(Python_FOUND)
    find_package(pybind11 CONFIG QUIET)
    if(pybind11_FOUND)
      set(NORV_PROFILE_PYTHON_DEFAULT ON)
    endif()
  endif()
endif()
option(NORV_PROFILE_BUILD_PYTHON "Build the Python package norv_profile (pybind11)"
       ${NORV_PROFILE_PYTHON_DEFAULT})
