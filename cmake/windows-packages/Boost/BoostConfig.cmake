# Boost's header-only libraries (Asio, Beast) from the build machine's Debian headers; Asio needs Winsock.
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
  set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include"
                                                  INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")
endif()
