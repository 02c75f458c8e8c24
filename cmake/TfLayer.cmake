# tf_add_layer(<name> [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
#
# Creates the static library tf_<name> (alias tf::<name>) from the layer's
# src/*.cpp, with include/ public. Sources are globbed so a new module needs
# no edit here.
function(tf_add_layer name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  file(GLOB_RECURSE _hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/include/*.h)
  if(NOT _srcs)
    # A layer whose modules are all still headers.
    add_library(tf_${name} INTERFACE)
    target_include_directories(tf_${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(tf_${name} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
  else()
    add_library(tf_${name} STATIC ${_srcs} ${_hdrs})
    target_include_directories(tf_${name}
      PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
      PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(tf_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    tf_set_warnings(tf_${name})
  endif()
  add_library(tf::${name} ALIAS tf_${name})
  tf_check_layer_deps(${name} ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
endfunction()

# The layer rule: dependencies point downward only. Each layer names the layers
# it may link and the outside libraries it may use; the pure layers (timing
# core, document, audio) use no Qt, no FFmpeg and no system services.
set(TF_LAYER_MAY_LINK_timing_core "")
set(TF_LAYER_MAY_LINK_document timing_core)
set(TF_LAYER_MAY_LINK_notation timing_core)
set(TF_LAYER_MAY_LINK_session document timing_core)
set(TF_LAYER_MAY_LINK_timeline_model session document notation timing_core)
set(TF_LAYER_MAY_LINK_audio document timing_core)
set(TF_LAYER_MAY_LINK_files session document audio timing_core)
set(TF_LAYER_MAY_LINK_host media)
set(TF_LAYER_MAY_LINK_audio_device audio host document timing_core)
set(TF_LAYER_MAY_LINK_updater "")
set(TF_LAYER_MAY_LINK_engraver "")
set(TF_LAYER_MAY_LINK_media "")
set(TF_LAYER_MAY_LINK_transport document timing_core)
set(TF_LAYER_MAY_LINK_stage_model session transport document timing_core)
set(TF_LAYER_MAY_LINK_playback audio media transport session document timing_core)
set(TF_LAYER_MAY_LINK_bridge host session document musescore_plugin timing_core)
set(TF_LAYER_MAY_LINK_ui updater bridge files host audio_device timeline_model engraver notation session document audio media transport stage_model playback musescore_plugin timing_core)
set(TF_LAYER_OUTSIDE_timing_core "")
set(TF_LAYER_OUTSIDE_document "^nlohmann_json::")
set(TF_LAYER_OUTSIDE_notation "")
set(TF_LAYER_OUTSIDE_session "")
set(TF_LAYER_OUTSIDE_timeline_model "")
set(TF_LAYER_OUTSIDE_audio "")
set(TF_LAYER_OUTSIDE_files "^(nlohmann_json|pugixml|PkgConfig::LIBZIP)")
set(TF_LAYER_OUTSIDE_host "^(nlohmann_json|Threads|PkgConfig::FFMPEG)")
set(TF_LAYER_OUTSIDE_audio_device "^(Threads|PkgConfig::PORTAUDIO)")
set(TF_LAYER_OUTSIDE_updater "^(nlohmann_json|PkgConfig::SODIUM)")
set(TF_LAYER_OUTSIDE_engraver "^Qt6::Core$")
set(TF_LAYER_OUTSIDE_media "^(Threads|PkgConfig::FFMPEG|PkgConfig::JPEG)")
set(TF_LAYER_OUTSIDE_transport "")
set(TF_LAYER_OUTSIDE_stage_model "")
set(TF_LAYER_OUTSIDE_playback "")
set(TF_LAYER_OUTSIDE_bridge "^(Threads)")
set(TF_LAYER_OUTSIDE_ui "^(Qt6::|Threads)")

function(tf_check_layer_deps name)
  if(NOT DEFINED TF_LAYER_MAY_LINK_${name})
    message(FATAL_ERROR "layer ${name} has no entry in the layer rule (cmake/TfLayer.cmake)")
  endif()
  foreach(dep IN LISTS ARGN)
    if(dep MATCHES "^tf::(.+)$")
      if(NOT CMAKE_MATCH_1 IN_LIST TF_LAYER_MAY_LINK_${name})
        message(FATAL_ERROR "layer ${name} must not link ${dep}: "
                            "it may link only ${TF_LAYER_MAY_LINK_${name}}")
      endif()
    elseif(TF_LAYER_OUTSIDE_${name} STREQUAL "" OR NOT dep MATCHES "${TF_LAYER_OUTSIDE_${name}}")
      message(FATAL_ERROR "layer ${name} must not use ${dep}")
    endif()
  endforeach()
endfunction()

function(tf_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 at -O3 reports std::string's own inlined copies as overlapping
    # (GCC bug 105329 and friends), and std::optional / std::regex members of
    # inlined copies as maybe uninitialized; the warnings point into libstdc++.
    target_compile_options(${target} PRIVATE -Wno-restrict -Wno-stringop-overflow
                                             -Wno-maybe-uninitialized)
  endif()
  if(TF_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# tf_add_test_suite(<layer> [DEPS <targets...>])
#
# One GoogleTest executable per layer, tf_<layer>_tests, from the .cpp files
# of the current folder, discovered into CTest with the layer as label.
function(tf_add_test_suite layer)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  set(_t tf_${layer}_tests)
  add_executable(${_t} ${_srcs})
  target_link_libraries(${_t} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${_t} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_definitions(${_t} PRIVATE
    TF_CORPUS_DIR="${TF_CORPUS_DIR}"
    TF_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TF_BINARY_DIR="${CMAKE_BINARY_DIR}")
  tf_set_warnings(${_t})
  gtest_discover_tests(${_t} PROPERTIES LABELS ${layer} DISCOVERY_TIMEOUT 60)
endfunction()
