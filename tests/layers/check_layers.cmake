# Checks that each layer sees only the headers of the layers below it: a
# one-line source that includes a header of another layer is compiled with
# the layer's own include root, the way the layer's library is built, and
# must compile exactly when that include points downwards.
#
#   cmake -DCXX=... -DROOTS=BUILD/layers -DBOOST=... -DWORK=DIR -P check_layers.cmake
set(header_sync "sync/notification.h")
set(header_core "core/json/json.h")
set(header_platform "platform/fs.h")
set(header_recorder "recorder/sender.h")
set(header_app "app/flags.h")

# Layer, then the layers it may include (itself among them).
set(allowed_sync "sync")
set(allowed_core "core;sync")
set(allowed_platform "platform;core;sync")
set(allowed_recorder "recorder;platform;core;sync")
set(allowed_app "app;recorder;platform;core;sync")

set(layers sync core platform recorder app)
file(MAKE_DIRECTORY ${WORK})
set(failures "")
foreach(layer ${layers})
  foreach(target ${layers})
    set(src ${WORK}/${layer}_includes_${target}.cc)
    file(WRITE ${src} "#include \"${header_${target}}\"\n")
    set(args -std=c++20 -fsyntax-only -I${ROOTS}/${layer})
    # The compiler's own folders stay out: -isystem /usr/include would
    # reorder its search for the C library's headers.
    if(BOOST AND NOT BOOST STREQUAL "/usr/include")
      list(APPEND args -isystem ${BOOST})
    endif()
    execute_process(COMMAND ${CXX} ${args} ${src} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    list(FIND allowed_${layer} ${target} i)
    if(i GREATER -1 AND NOT rc EQUAL 0)
      string(APPEND failures "  ${layer} cannot include ${header_${target}}, which it may\n")
    elseif(i EQUAL -1 AND rc EQUAL 0)
      string(APPEND failures "  ${layer} can include ${header_${target}}, which it must not\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "Layer includes:\n${failures}")
endif()
message(STATUS "Every layer sees exactly the layers below it")
